#pragma once
// LabelFont: the thumbs' label font for the software canvas, drawn once into
// resources/LabelFont.inc by resources/make-skin (Liberation Sans at an
// 11-pixel em, whose advances match the Arial the property page asks GDI
// for). It is compiled in, so a panel drawn without GDI looks the same on
// every machine, whatever fonts it has. Printable ASCII only; other bytes
// draw as '?'.
#include <cstdint>

namespace veltrane {

class LabelFont {
 public:
  struct Glyph {
    int32_t advance;  // pen movement to the next glyph
    int32_t left;     // the coverage's first column, right of the pen
    int32_t top;      // its first row, below the line's top
    int32_t width;
    int32_t height;
    int32_t offset;  // its first byte in the coverage table, rows of `width`
  };

  // Rows above the baseline, rows below it, and the line's height.
  static int32_t Ascent();
  static int32_t Descent();
  static int32_t LineHeight() { return Ascent() + Descent(); }
  static const Glyph& Find(char c);
  // Coverage of the glyph's pixels, 0 (none) to 255 (full).
  static const uint8_t* Coverage(const Glyph& glyph);
  // The sum of the advances: the width a text takes on one line.
  static int32_t TextWidth(const char* text);
};

}  // namespace veltrane
