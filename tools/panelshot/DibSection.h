#pragma once
// A DIB section of its own device context: what panelshot copies the page's
// window into to save it, and what the panel's window tests read windows and
// reference drawings from. The pixels are at Bits() once GDI has flushed.
#include <windows.h>

#include <cstdint>

class DibSection {
 public:
  // `width` x `height` pixels of `bitCount` bits, rows top first when
  // `topDown`, else bottom first (as a BMP file stores them); `compatible` is
  // the device context the section's own is made like.
  DibSection(HDC compatible, int32_t width, int32_t height, WORD bitCount, bool topDown) {
    info_.bmiHeader.biSize = sizeof(info_.bmiHeader);
    info_.bmiHeader.biWidth = width;
    info_.bmiHeader.biHeight = topDown ? -height : height;
    info_.bmiHeader.biPlanes = 1;
    info_.bmiHeader.biBitCount = bitCount;
    info_.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(compatible);
    section_ = CreateDIBSection(dc_, &info_, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, section_);
  }
  ~DibSection() {
    SelectObject(dc_, previous_);
    DeleteObject(section_);
    DeleteDC(dc_);
  }
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  HDC Dc() const { return dc_; }
  void* Bits() const { return bits_; }
  BITMAPINFOHEADER& Header() { return info_.bmiHeader; }

  // Copies what `source` shows from its top-left corner over the whole section.
  void CopyFrom(HDC source) {
    BitBlt(dc_, 0, 0, info_.bmiHeader.biWidth, Rows(), source, 0, 0, SRCCOPY);
    GdiFlush();
  }

 private:
  LONG Rows() const { return info_.bmiHeader.biHeight < 0 ? -info_.bmiHeader.biHeight : info_.bmiHeader.biHeight; }

  BITMAPINFO info_ = {};
  HDC dc_ = nullptr;
  HBITMAP section_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};
