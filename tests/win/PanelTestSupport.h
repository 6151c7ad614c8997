#pragma once
// Helpers for the panel's window tests: a generated test skin whose every
// pixel tells where it came from, a plain top-level window to draw into, and
// a read-back of the window's pixels.
//
// The test skin: 580 x 233, 8 bits per pixel. The background (x < 501) uses
// palette entries 0..199 and the image column (x >= 501) entries 200..255, so
// a pixel copied from the wrong region, or from the right region at the wrong
// offset, shows up at once. Every palette entry has green 128, so no skin
// pixel equals a meter brush or the white label colour.
#include <windows.h>

#include <cstdint>
#include <string>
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

inline COLORREF PaletteColour(uint8_t index) { return RGB(index, 128, 255 - index); }

inline COLORREF SkinColour(int32_t x, int32_t y) { return PaletteColour(SkinIndex(x, y)); }

// Writes the test skin as a BMP file and returns its path. The process id
// keeps test programs that ctest runs side by side off each other's files.
inline std::wstring WriteTestSkin(const wchar_t* name) {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  std::wstring path =
      std::wstring(directory) + std::to_wstring(GetCurrentProcessId()) + L"-" + name;

  const uint32_t paletteBytes = 256 * sizeof(RGBQUAD);
  const uint32_t stride = (kSkinWidth + 3) & ~3u;
  const uint32_t pixelBytes = stride * kSkinHeight;
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(info) + paletteBytes;
  file.bfSize = file.bfOffBits + pixelBytes;
  info.biSize = sizeof(info);
  info.biWidth = kSkinWidth;
  info.biHeight = kSkinHeight;  // bottom-up
  info.biPlanes = 1;
  info.biBitCount = 8;
  info.biCompression = BI_RGB;
  info.biSizeImage = pixelBytes;
  info.biClrUsed = 256;

  std::vector<uint8_t> bytes(file.bfSize);
  uint8_t* out = bytes.data();
  memcpy(out, &file, sizeof(file));
  memcpy(out + sizeof(file), &info, sizeof(info));
  RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(out + sizeof(file) + sizeof(info));
  for (int32_t i = 0; i < 256; ++i) {
    const COLORREF c = PaletteColour(static_cast<uint8_t>(i));
    palette[i] = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
  }
  uint8_t* pixels = out + file.bfOffBits;
  for (int32_t y = 0; y < kSkinHeight; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(kSkinHeight - 1 - y) * stride;
    for (int32_t x = 0; x < kSkinWidth; ++x) row[x] = SkinIndex(x, y);
  }

  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (handle != INVALID_HANDLE_VALUE) {
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
  }
  return written == bytes.size() ? path : std::wstring();
}

// Handles every queued message, so windows are shown and painted.
inline void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A visible popup window whose client area is exactly width x height at the
// screen's top-left corner; it paints nothing itself.
class TestWindow {
 public:
  TestWindow(int32_t width, int32_t height) {
    static const wchar_t kClass[] = L"VeltranePanelTestWindow";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, kClass, L"panel test", WS_POPUP, 0, 0, width, height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    // Shown without activation, Wine's X11 side leaves the popup to itself
    // instead of waiting (two seconds, for a window manager Xvfb does not
    // have) on every show and hide.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    PumpMessages();
  }
  ~TestWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND Handle() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// A grid of pixels as COLORREFs, filled from 32-bit BGRX rows (what GetDIBits
// and a 32-bit DIB section hold), top row first.
class PixelGrid {
 public:
  COLORREF At(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 protected:
  void Fill(int32_t width, int32_t height, const uint32_t* bgrx) {
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<size_t>(width_) * height_);
    for (size_t i = 0; i < pixels_.size(); ++i) {
      const uint32_t bgr = bgrx[i];
      pixels_[i] = RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
    }
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<COLORREF> pixels_;
};

// The window's client pixels.
class WindowPixels : public PixelGrid {
 public:
  explicit WindowPixels(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    const int32_t width = client.right;
    const int32_t height = client.bottom;
    GdiFlush();
    HDC windowDC = GetDC(window);
    HDC memoryDC = CreateCompatibleDC(windowDC);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(memoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memoryDC, section);
    BitBlt(memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    GdiFlush();
    Fill(width, height, static_cast<const uint32_t*>(bits));
    SelectObject(memoryDC, previous);
    DeleteObject(section);
    DeleteDC(memoryDC);
    ReleaseDC(window, windowDC);
  }
};

// What a label looks like when drawn here independently of the canvas: the
// `width` x `height` image that `background(x, y)` gives, with white Arial
// 11 px text centred in the image's rectangle moved one pixel right and down
// (its right and bottom then GDI's exclusive edges), on a transparent
// background. Comparing with this is exact whatever smoothing the display's
// text rendering applies to the glyph edges.
template <typename Background>
std::vector<COLORREF> ReferenceLabel(int32_t width, int32_t height, const char* text, Background background) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, section);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) SetPixel(dc, x, y, background(x, y));
  }
  LOGFONTA logFont = {};
  logFont.lfHeight = -11;
  memcpy(logFont.lfFaceName, "Arial", sizeof("Arial"));
  HFONT font = CreateFontIndirectA(&logFont);
  HGDIOBJ previousFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT box = {1, 1, width, height};
  DrawTextA(dc, text, -1, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  GdiFlush();
  std::vector<COLORREF> out(static_cast<size_t>(width) * height);
  const uint32_t* bgr = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < out.size(); ++i) out[i] = RGB((bgr[i] >> 16) & 0xFF, (bgr[i] >> 8) & 0xFF, bgr[i] & 0xFF);
  SelectObject(dc, previousFont);
  DeleteObject(font);
  SelectObject(dc, previous);
  DeleteObject(section);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return out;
}

}  // namespace paneltest
