#pragma once
// A generated test skin whose every pixel tells where it came from, for the
// panel tests on both canvases: 580 x 233, 8 bits per pixel. The background
// (x < 501) uses palette entries 0..199 and the image column (x >= 501)
// entries 200..255, so a pixel copied from the wrong region, or from the
// right region at the wrong offset, shows up at once. Every palette entry has
// green 128, so no skin pixel equals a meter brush or the white label colour.
// Colours are 0xRRGGBB.
#include <cstdint>
#include <cstring>
#include <vector>

namespace paneltest {

constexpr int32_t kSkinWidth = 580;
constexpr int32_t kSkinHeight = 233;
constexpr int32_t kBackgroundWidth = 499;
constexpr int32_t kImageColumn = 501;
constexpr int32_t kBackgroundEntries = 200;
constexpr int32_t kImageEntries = 56;

inline uint8_t SkinIndex(int32_t x, int32_t y) {
  if (x < kImageColumn) return static_cast<uint8_t>((x * 5 + y * 11) % kBackgroundEntries);
  return static_cast<uint8_t>(kBackgroundEntries + (x * 3 + y * 7) % kImageEntries);
}

inline uint32_t PaletteRgb(uint8_t index) {
  return static_cast<uint32_t>(index) << 16 | 128u << 8 | static_cast<uint32_t>(255 - index);
}

inline uint32_t SkinRgb(int32_t x, int32_t y) {
  return PaletteRgb(SkinIndex(x, y));
}

// The test skin as the bytes of a bottom-up BMP file; `flat` >= 0 paints
// every pixel with that palette entry instead.
inline std::vector<uint8_t> TestSkinBmp(int32_t flat = -1) {
  const uint32_t paletteBytes = 256 * 4;
  const uint32_t stride = (kSkinWidth + 3) & ~3u;
  const uint32_t pixelBytes = stride * kSkinHeight;
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::vector<uint8_t> out(offset + pixelBytes, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, kSkinWidth);
  put32(22, kSkinHeight);  // positive: bottom-up
  put16(26, 1);
  put16(28, 8);
  put32(34, pixelBytes);
  put32(46, 256);
  for (int32_t i = 0; i < 256; ++i) {
    const uint32_t c = PaletteRgb(static_cast<uint8_t>(i));
    out[54 + 4 * i] = static_cast<uint8_t>(c);
    out[54 + 4 * i + 1] = static_cast<uint8_t>(c >> 8);
    out[54 + 4 * i + 2] = static_cast<uint8_t>(c >> 16);
  }
  for (int32_t y = 0; y < kSkinHeight; ++y) {
    uint8_t* row = out.data() + offset + static_cast<size_t>(kSkinHeight - 1 - y) * stride;
    for (int32_t x = 0; x < kSkinWidth; ++x) row[x] = flat >= 0 ? static_cast<uint8_t>(flat) : SkinIndex(x, y);
  }
  return out;
}

}  // namespace paneltest
