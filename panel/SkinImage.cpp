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

}  // namespace

bool SkinImage::Decode(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < kFileHeaderBytes + kInfoHeaderBytes) return false;
  if (bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint32_t pixelOffset = Read32(bytes + 10);
  const uint8_t* info = bytes + kFileHeaderBytes;
  const uint32_t headerSize = Read32(info);
  if (headerSize < kInfoHeaderBytes || headerSize > size - kFileHeaderBytes) return false;
  const int32_t width = static_cast<int32_t>(Read32(info + 4));
  const int32_t rawHeight = static_cast<int32_t>(Read32(info + 8));
  const uint16_t bits = Read16(info + 14);
  const uint32_t compression = Read32(info + 16);
  uint32_t colours = Read32(info + 32);
  if (width <= 0 || width > kLargestSide || rawHeight == 0 || rawHeight < -kLargestSide || rawHeight > kLargestSide) {
    return false;
  }
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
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

  uint32_t palette[256] = {};
  if (paletted) {
    const uint32_t most = 1u << bits;
    if (colours == 0 || colours > most) colours = most;
    const size_t paletteStart = kFileHeaderBytes + headerSize;
    if (paletteStart + static_cast<size_t>(colours) * 4 > size) return false;
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* entry = bytes + paletteStart + static_cast<size_t>(i) * 4;  // blue, green, red, unused
      palette[i] = static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0];
    }
  }
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (pixelOffset > size || stride * static_cast<size_t>(height) > size - pixelOffset) return false;

  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bytes + pixelOffset + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
    uint32_t* out = pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      if (paletted) {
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
  width_ = width;
  height_ = height;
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
