#pragma once
// Geometry shared by the panel toolkit. Positions are page-window client
// pixels held as floats; a rectangle is inclusive on all four sides, so it
// covers columns left..right and rows top..bottom. Where a float becomes an
// integer the conversion truncates toward zero.
#include <cstdint>

namespace veltrane {

struct PanePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// Member order top, left, bottom, right is the order the layout tables use.
struct PaneRect {
  float top = 0.0f;
  float left = 0.0f;
  float bottom = 0.0f;
  float right = 0.0f;

  // Rectangle from a left/top corner and a size, as layouts are written.
  static constexpr PaneRect FromOrigin(float left, float top, float width, float height) {
    return PaneRect{top, left, top + height - 1.0f, left + width - 1.0f};
  }
  // Widths and heights of inclusive rectangles.
  float Width() const { return right - left + 1.0f; }
  float Height() const { return bottom - top + 1.0f; }
};

}  // namespace veltrane
