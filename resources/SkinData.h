#pragma once
// The skin bitmaps as bytes linked into the program, for the canvases that do
// not draw from the Windows resource: resources/skin.bmp and the mono
// plugin's panel's, resources/skin-mono.bmp (no widener, one volume).
#include <cstddef>
#include <cstdint>

namespace veltrane {
namespace resources {
extern const uint8_t kSkinBitmap[];
extern const size_t kSkinBitmapSize;
extern const uint8_t kSkinMonoBitmap[];
extern const size_t kSkinMonoBitmapSize;
}  // namespace resources
}  // namespace veltrane
