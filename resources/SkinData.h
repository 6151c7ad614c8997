#pragma once
// The skin bitmap (resources/skin.bmp) as bytes linked into the program, for
// the canvases that do not draw from the Windows resource.
#include <cstddef>
#include <cstdint>

namespace veltrane {
namespace resources {
extern const uint8_t kSkinBitmap[];
extern const size_t kSkinBitmapSize;
}  // namespace resources
}  // namespace veltrane
