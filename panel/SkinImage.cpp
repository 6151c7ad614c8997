#include "panel/SkinImage.h"

#include <cstdio>
#include <cstring>

#include "resources/SkinData.h"

namespace veltrane {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;  // the smallest header with the fields read here
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kBitFields = 3;  // 32-bit pixels with masks; taken only with the usual ones
constexpr int32_t kLargestSide = 16384;
constexpr size_t kLargestFile = 64u << 20;

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// What the file and info headers say, once checked against the file's size.
struct BmpLayout {
  int32_t width = 0;
  int32_t height = 0;
  bool topDown = false;
  uint16_t bits = 0;
  bool paletted = false;
  uint32_t colours = 0;  // palette entries, with 0 read as all of them
  size_t paletteStart = 0;
  uint32_t pixelOffset = 0;
  size_t stride = 0;  // bytes a row, padded to whole 32-bit words
};

// The layout of a BMP of a form this reader takes; false for any other.
bool ReadLayout(const uint8_t* bytes, size_t size, BmpLayout& layout) {
  if (bytes == nullptr || size < kFileHeaderBytes + kInfoHeaderBytes) return false;
  if (bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint8_t* info = bytes + kFileHeaderBytes;
  const uint32_t headerSize = Read32(info);
  if (headerSize < kInfoHeaderBytes || headerSize > size - kFileHeaderBytes) return false;
  const int32_t width = static_cast<int32_t>(Read32(info + 4));
  const int32_t rawHeight = static_cast<int32_t>(Read32(info + 8));
  const uint16_t bits = Read16(info + 14);
  const uint32_t compression = Read32(info + 16);
  if (width <= 0 || width > kLargestSide || rawHeight == 0 || rawHeight < -kLargestSide || rawHeight > kLargestSide) {
    return false;
  }
  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!paletted && bits != 24 && bits != 32) return false;
  if (compression != kUncompressed && !(compression == kBitFields && bits == 32)) return false;
  if (compression == kBitFields) {
    // Masks follow a 40-byte header; anything but 8-bit red, green, blue in
    // the usual places would need shifting this reader does not do.
    const size_t masks = kFileHeaderBytes + kInfoHeaderBytes;
    if (size < masks + 12 || Read32(bytes + masks) != 0x00FF0000u || Read32(bytes + masks + 4) != 0x0000FF00u ||
        Read32(bytes + masks + 8) != 0x000000FFu) {
      return false;
    }
  }
  layout.width = width;
  layout.topDown = rawHeight < 0;
  layout.height = layout.topDown ? -rawHeight : rawHeight;
  layout.bits = bits;
  layout.paletted = paletted;
  layout.colours = Read32(info + 32);
  layout.paletteStart = kFileHeaderBytes + headerSize;
  layout.pixelOffset = Read32(bytes + 10);
  layout.stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  return layout.pixelOffset <= size && layout.stride * static_cast<size_t>(layout.height) <= size - layout.pixelOffset;
}

// The palette as 0x00RRGGBB; false when the file ends inside it.
bool ReadPalette(const uint8_t* bytes, size_t size, const BmpLayout& layout, uint32_t (&palette)[256]) {
  const uint32_t most = 1u << layout.bits;
  const uint32_t colours = layout.colours == 0 || layout.colours > most ? most : layout.colours;
  if (layout.paletteStart + static_cast<size_t>(colours) * 4 > size) return false;
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* entry = bytes + layout.paletteStart + static_cast<size_t>(i) * 4;  // blue, green, red, unused
    palette[i] = static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0];
  }
  return true;
}

// One stored row into 0x00RRGGBB pixels.
void DecodeRow(const uint8_t* row, const BmpLayout& layout, const uint32_t (&palette)[256], uint32_t* out) {
  const uint32_t bits = layout.bits;
  for (int32_t x = 0; x < layout.width; ++x) {
    if (layout.paletted) {
      const uint32_t perByte = 8u / bits;
      const uint8_t byte = row[static_cast<uint32_t>(x) / perByte];
      const uint32_t shift = 8u - bits * (static_cast<uint32_t>(x) % perByte + 1);
      out[x] = palette[(byte >> shift) & ((1u << bits) - 1)];
    } else {
      const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
      out[x] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
  }
}

}  // namespace

bool SkinImage::Decode(const uint8_t* bytes, size_t size) {
  BmpLayout layout;
  if (!ReadLayout(bytes, size, layout)) return false;
  uint32_t palette[256] = {};
  if (layout.paletted && !ReadPalette(bytes, size, layout, palette)) return false;

  std::vector<uint32_t> pixels(static_cast<size_t>(layout.width) * layout.height);
  for (int32_t y = 0; y < layout.height; ++y) {
    const int32_t stored = layout.topDown ? y : layout.height - 1 - y;
    DecodeRow(bytes + layout.pixelOffset + layout.stride * static_cast<size_t>(stored), layout, palette,
              pixels.data() + static_cast<size_t>(y) * layout.width);
  }
  width_ = layout.width;
  height_ = layout.height;
  pixels_.swap(pixels);
  return true;
}

bool SkinImage::Load(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  bool tooLarge = false;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + got > kLargestFile) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed || tooLarge) return false;
  return Decode(bytes.data(), bytes.size());
}

SkinImage SkinImage::Builtin() {
  SkinImage image;
  image.Decode(resources::kSkinBitmap, resources::kSkinBitmapSize);
  return image;
}

SkinImage SkinImage::BuiltinMono() {
  SkinImage image;
  image.Decode(resources::kSkinMonoBitmap, resources::kSkinMonoBitmapSize);
  return image;
}

}  // namespace veltrane
