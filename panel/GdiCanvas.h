#pragma once
// GdiCanvas: the property page's canvas. It holds the page window's device
// context for the page's lifetime and a memory DC with the skin bitmap
// selected, and every widget image is a BitBlt from the one to the other, so a
// change repaints only the few pixels it touches. It also owns the label font
// (Arial, 11 pixels) and the four meter brushes. Drawing goes straight to the
// window; there is no back buffer. Until Attach succeeds every drawing call
// does nothing.
#include <windows.h>

#include <cstdint>

#include "panel/Canvas.h"

namespace veltrane {

class GdiCanvas : public Canvas {
 public:
  static_assert(kPathCapacity == MAX_PATH, "a skin path is a Windows path");

  GdiCanvas() = default;
  ~GdiCanvas() override;

  // Loads the skin (the file named by the skin path if it loads, else the
  // bitmap resource `bitmapId` of the module that owns the window), then
  // takes the window's DC and prepares the skin DC and brushes. False when
  // the window is null or no skin could be loaded.
  bool Attach(HWND window, int32_t bitmapId);

  // The label font: Arial, 11 pixels high; the window is told about it with
  // WM_SETFONT. (The name is the Win32 macro's target too; it expands the
  // same way at declaration and call, so the method stays CreateFont.)
  void CreateFont();

  void Blit(const PaneRect& source, int32_t top, int32_t left) override;
  void DrawLabel(const PaneRect& rect, const char* text) override;
  void FillBar(const PaneRect& rect, int32_t brush) override;
  void LoadSkinFile(const wchar_t* path) override;

  bool IsReady() const { return windowDC_ != nullptr && skinDC_ != nullptr; }
  HWND Window() const { return window_; }
  HBITMAP Skin() const { return skin_; }
  const wchar_t* SkinFilePath() const { return skinFilePath_; }

 private:
  static HBITMAP LoadBitmapFile(const wchar_t* path);
  void Release();

  HWND window_ = nullptr;
  HDC windowDC_ = nullptr;
  HDC skinDC_ = nullptr;
  HBITMAP skin_ = nullptr;
  HGDIOBJ skinDCInitialBitmap_ = nullptr;
  HFONT font_ = nullptr;
  HBRUSH brushes_[kBrushCount] = {};
  wchar_t skinFilePath_[kPathCapacity] = {};
};

}  // namespace veltrane
