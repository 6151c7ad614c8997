#pragma once
// Canvas: the panel's drawing surface. It holds the page window's device
// context for the page's lifetime and a memory DC with the skin bitmap
// selected, and every widget image is a BitBlt from the one to the other, so a
// change repaints only the few pixels it touches. It also owns the label font
// and the four meter brushes. Drawing goes straight to the window; there is no
// back buffer. Until Attach succeeds every drawing call does nothing.
#include <windows.h>

#include <cstdint>

#include "panel/PaneGeometry.h"

namespace veltrane {

class Pane;

class Canvas {
 public:
  // Brush indices for FillBar: the colours of unlit and lit meter segments.
  static constexpr int32_t kBrushBlack = 0;
  static constexpr int32_t kBrushGreen = 1;
  static constexpr int32_t kBrushYellow = 2;
  static constexpr int32_t kBrushRed = 3;
  static constexpr int32_t kBrushCount = 4;
  // Room for a skin file path including its terminator.
  static constexpr int32_t kPathCapacity = MAX_PATH;

  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  virtual ~Canvas();

  // Loads the skin (the file named by the skin path if it loads, else the
  // bitmap resource `bitmapId` of the module that owns the window), then
  // takes the window's DC and prepares the skin DC and brushes. False when
  // the window is null or no skin could be loaded.
  bool Attach(HWND window, int32_t bitmapId);

  // The label font: Arial, 11 pixels high; the window is told about it with
  // WM_SETFONT. (The name is the Win32 macro's target too; it expands the
  // same way at declaration and call, so the method stays CreateFont.)
  void CreateFont();

  // Copies `source` from the skin 1:1 to the window at (left, top).
  void Blit(const PaneRect& source, int32_t top, int32_t left);

  // White text centred in `rect` shifted one pixel right and down, with a
  // transparent background, so it sits on whatever the rectangle shows.
  void DrawLabel(const PaneRect& rect, const char* text);

  // Fills the inclusive rectangle with one of the four brushes.
  void FillBar(const PaneRect& rect, int32_t brush);

  // Remembers `path` as the skin file and, once attached, swaps the skin for
  // the file's bitmap. A path that does not fit or does not load changes
  // nothing that is drawn.
  virtual void LoadSkinFile(const wchar_t* path);

  bool IsReady() const { return windowDC_ != nullptr && skinDC_ != nullptr; }
  HWND Window() const { return window_; }
  HBITMAP Skin() const { return skin_; }
  const wchar_t* SkinFilePath() const { return skinFilePath_; }
  Pane* Owner() const { return owner_; }
  void SetOwner(Pane* owner) { owner_ = owner; }

 private:
  static HBITMAP LoadBitmapFile(const wchar_t* path);
  void Release();

  Pane* owner_ = nullptr;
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
