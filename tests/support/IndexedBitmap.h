// An 8-bit palette BMP read into memory, for tests that inspect the skin.
//
// Parses the Windows 3 layout (14-byte file header, 40-byte info header,
// colour table, rows bottom-up or top-down, each padded to 4 bytes) with
// explicit little-endian reads, so it behaves the same on both targets.
// Anything else (other depths, compression, a truncated file) leaves the
// object invalid with a reason, which the tests print.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Loads a whole bitmap file in the constructor, checks its headers, then copies the colour table
// and pixels into vectors of its own. The accessors only read those stored results, and nothing
// changes after construction. Check Valid() before calling Index() or At(), because a failed load
// can leave the vectors empty or partly filled. Header values read before a failure stay readable,
// so a test can still print them.
class IndexedBitmap {
 public:
  struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
    // Perceived brightness, 0..255 (ITU-R BT.601 weights).
    int32_t Luma() const { return (299 * r + 587 * g + 114 * b) / 1000; }
  };

  static constexpr size_t kFileHeaderSize = 14;
  static constexpr size_t kInfoHeaderSize = 40;
  static constexpr uint16_t kIndexedDepth = 8;
  static constexpr uint32_t kUncompressed = 0;  // BI_RGB
  static constexpr uint32_t kMaxColours = 256;

  explicit IndexedBitmap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error_ = "cannot open " + path;
      return;
    }
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Parse();
  }

  // Validity is just the absence of a message, so every failure path must set a non-empty error_.
  bool Valid() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::vector<uint8_t>& FileBytes() const { return file_; }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint16_t BitsPerPixel() const { return bitsPerPixel_; }
  uint32_t Compression() const { return compression_; }
  uint32_t PaletteSize() const { return static_cast<uint32_t>(palette_.size()); }
  uint32_t PixelOffset() const { return pixelOffset_; }
  uint32_t DeclaredFileSize() const { return declaredFileSize_; }

  // Row 0 is the top row, as on screen.
  uint8_t Index(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Neither coordinate is range-checked here or in Index(). The palette lookup needs no check
  // because Parse() rejects any index at or beyond the colour count.
  Rgb At(int32_t x, int32_t y) const { return palette_[Index(x, y)]; }

 private:
  // Low byte first: bytes 0x36 0x04 give 0x0436, which is 1078.
  uint32_t U16(size_t at) const { return file_[at] | (file_[at + 1] << 8); }
  uint32_t U32(size_t at) const { return U16(at) | (U16(at + 2) << 16); }

  void Parse() {
    // The size test must come first: it covers the signature bytes and every header read below,
    // none of which checks bounds.
    if (file_.size() < kFileHeaderSize + kInfoHeaderSize || file_[0] != 'B' || file_[1] != 'M') {
      error_ = "not a BMP file";
      return;
    }
    declaredFileSize_ = U32(2);
    pixelOffset_ = U32(10);
    const size_t info = kFileHeaderSize;
    if (U32(info) != kInfoHeaderSize) {
      error_ = "unexpected info header size";
      return;
    }
    width_ = static_cast<int32_t>(U32(info + 4));
    // The sign carries the row order, so the field is read as signed: 0xFFFFFFFE becomes -2,
    // meaning two rows stored top-down.
    const int32_t rawHeight = static_cast<int32_t>(U32(info + 8));
    const bool topDown = rawHeight < 0;
    height_ = topDown ? -rawHeight : rawHeight;
    bitsPerPixel_ = static_cast<uint16_t>(U16(info + 14));
    compression_ = U32(info + 16);
    uint32_t colours = U32(info + 32);
    // A count of zero stands for the full 256-entry table.
    if (colours == 0) colours = kMaxColours;
    if (bitsPerPixel_ != kIndexedDepth || compression_ != kUncompressed || colours > kMaxColours || width_ <= 0 ||
        height_ <= 0) {
      error_ = "not an uncompressed 8-bit palette bitmap";
      return;
    }
    const size_t table = kFileHeaderSize + kInfoHeaderSize;
    // Rounds the width up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    const size_t stride = (static_cast<size_t>(width_) + 3) & ~static_cast<size_t>(3);
    // A gap between table and pixels is accepted, an overlap is not. With 256 colours the table
    // ends at 54 + 1024 = 1078, the smallest offset that passes.
    if (table + 4 * colours > pixelOffset_ || pixelOffset_ + stride * static_cast<size_t>(height_) > file_.size()) {
      error_ = "file too short for its headers";
      return;
    }
    for (uint32_t i = 0; i < colours; ++i) {
      const size_t at = table + 4 * i;
      // Entries are stored blue, green, red, plus a fourth byte that is skipped.
      palette_.push_back(Rgb{file_[at + 2], file_[at + 1], file_[at]});
    }
    pixels_.resize(static_cast<size_t>(width_) * height_);
    for (int32_t y = 0; y < height_; ++y) {
      // In a bottom-up file of height 3, y = 0 reads stored row 2.
      const int32_t stored = topDown ? y : height_ - 1 - y;
      const size_t from = pixelOffset_ + stride * stored;
      for (int32_t x = 0; x < width_; ++x) {
        const uint8_t index = file_[from + x];
        if (index >= colours) {
          error_ = "pixel index outside the palette";
          return;
        }
        pixels_[static_cast<size_t>(y) * width_ + x] = index;
      }
    }
  }

  std::vector<uint8_t> file_;
  std::string error_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint16_t bitsPerPixel_ = 0;
  uint32_t compression_ = 0;
  uint32_t pixelOffset_ = 0;
  uint32_t declaredFileSize_ = 0;
  std::vector<Rgb> palette_;
  // Rows are packed without the file's padding, so Index() steps by width_, not by the stride.
  std::vector<uint8_t> pixels_;
};
