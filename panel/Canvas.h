#pragma once
// Canvas: the panel's drawing surface, as the widgets see it. Three requests
// paint everything the page shows: copy a rectangle of the skin to a place on
// the page, write a thumb's label, and fill a meter segment with one of four
// colours. A canvas that cannot draw (no skin, no window) skips them. Two
// kinds stand behind it: GdiCanvas draws into the property page's window,
// SoftwareCanvas into a pixel buffer of its own.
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
  // The brushes' colours and the label's, as 0xRRGGBB.
  static constexpr uint32_t kBrushColours[kBrushCount] = {0x000000u, 0x00FF00u, 0xFFFF00u, 0xFF0000u};
  static constexpr uint32_t kLabelColour = 0xFFFFFFu;
  // Room for a skin file path including its terminator.
  static constexpr int32_t kPathCapacity = 260;

  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  virtual ~Canvas() = default;

  // Copies `source` from the skin 1:1 to the page at (left, top).
  virtual void Blit(const PaneRect& source, int32_t top, int32_t left) = 0;
  // White text centred in `rect` shifted one pixel right and down, with a
  // transparent background, so it sits on whatever the rectangle shows.
  virtual void DrawLabel(const PaneRect& rect, const char* text) = 0;
  // Fills the inclusive rectangle with one of the four brushes.
  virtual void FillBar(const PaneRect& rect, int32_t brush) = 0;
  // Remembers `path` as the skin file and swaps the skin for the file's
  // bitmap. A path that does not fit or does not load changes nothing that
  // is drawn.
  virtual void LoadSkinFile(const wchar_t* path) = 0;

  Pane* Owner() const { return owner_; }
  void SetOwner(Pane* owner) { owner_ = owner; }

 private:
  Pane* owner_ = nullptr;
};

}  // namespace veltrane
