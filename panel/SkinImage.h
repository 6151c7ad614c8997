#pragma once
// SkinImage: a skin bitmap as 32-bit pixels (0x00RRGGBB), top row first, read
// from the bytes of a BMP file: the uncompressed forms a skin is saved in
// (1, 4 or 8 bits with a palette, 24 or 32 bits direct), bottom-up or
// top-down. Anything else, or a file cut short, is refused whole, so a
// damaged skin never shows as half a picture.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrane {

class SkinImage {
 public:
  // Replaces the image with the one in `bytes`; false (the image unchanged)
  // when they are not a BMP of a supported form.
  bool Decode(const uint8_t* bytes, size_t size);
  // The same from a file; false when it cannot be read or decoded.
  bool Load(const char* path);
  // The skin linked into the program (resources/skin.bmp), and the mono
  // panel's (resources/skin-mono.bmp).
  static SkinImage Builtin();
  static SkinImage BuiltinMono();

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return pixels_.empty(); }
  uint32_t At(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const uint32_t* Row(int32_t y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;
};

}  // namespace veltrane
