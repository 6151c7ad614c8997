#pragma once
// Helpers for the panel's window tests: the generated test skin (see
// support/PanelTestSkin.h) as colours and as a BMP file, a plain top-level
// window to draw into, and a read-back of the window's pixels.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/PanelTestSkin.h"
#include "tools/panelshot/DibSection.h"

namespace paneltest {

inline COLORREF PaletteColour(uint8_t index) {
  const uint32_t rgb = PaletteRgb(index);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

inline COLORREF SkinColour(int32_t x, int32_t y) {
  return PaletteColour(SkinIndex(x, y));
}

// Writes the test skin as a BMP file (with `flat` >= 0, every pixel that
// palette entry) and returns its path. The process id keeps test programs
// that ctest runs side by side off each other's files.
inline std::wstring WriteTestSkin(const wchar_t* name, int32_t flat = -1) {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  std::wstring path = std::wstring(directory) + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
  const std::vector<uint8_t> bytes = TestSkinBmp(flat);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    window_ = CreateWindowExW(0, kClass, L"panel test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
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
    {
      DibSection copy(windowDC, width, height, 32, true);
      copy.CopyFrom(windowDC);
      Fill(width, height, static_cast<const uint32_t*>(copy.Bits()));
    }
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
  std::vector<COLORREF> out(static_cast<size_t>(width) * height);
  {
    DibSection image(screen, width, height, 32, true);
    HDC dc = image.Dc();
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
    const uint32_t* bgr = static_cast<const uint32_t*>(image.Bits());
    for (size_t i = 0; i < out.size(); ++i) out[i] = RGB((bgr[i] >> 16) & 0xFF, (bgr[i] >> 8) & 0xFF, bgr[i] & 0xFF);
    SelectObject(dc, previousFont);
    DeleteObject(font);
  }
  ReleaseDC(nullptr, screen);
  return out;
}

}  // namespace paneltest
