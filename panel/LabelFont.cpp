/*
 * Looks up glyph metrics and coverage in the compiled-in tables and adds up advances to measure a
 * text.
 */
#include "panel/LabelFont.h"

namespace veltrane {

namespace {
using Glyph = LabelFont::Glyph;
#include "resources/LabelFont.inc"
static_assert(sizeof(kGlyphs) / sizeof(kGlyphs[0]) == kLastChar - kFirstChar + 1, "a glyph for every character");
}  // namespace

int32_t LabelFont::Ascent() {
  return kAscent;
}
int32_t LabelFont::Descent() {
  return kDescent;
}

const LabelFont::Glyph& LabelFont::Find(char c) {
  // Where char is signed, bytes above 127 would be negative; the cast makes them 128 to 255.
  const int32_t code = static_cast<unsigned char>(c);
  if (code < kFirstChar || code > kLastChar) return kGlyphs['?' - kFirstChar];
  return kGlyphs[code - kFirstChar];
}

const uint8_t* LabelFont::Coverage(const Glyph& glyph) {
  return kCoverage + glyph.offset;
}

// The text must not be null; an empty one measures 0.
int32_t LabelFont::TextWidth(const char* text) {
  int32_t width = 0;
  for (const char* p = text; *p != '\0'; ++p) width += Find(*p).advance;
  return width;
}

}  // namespace veltrane
