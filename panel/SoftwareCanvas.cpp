/*
 * Carries out the panel's drawing calls on pixels_. Blit, FillBar and DrawLabel follow one path:
 * return if there is no skin, turn the float rectangle into whole pixels, clip to the page, write,
 * then pass the affected area to Touch, whose bounds TakeDirty hands out and resets. SetSkin and
 * LoadSkinFile change only the source image; the page keeps its old pixels until something is
 * drawn again.
 */
#include "panel/SoftwareCanvas.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "panel/LabelFont.h"

namespace veltrane {

namespace {

// One channel of white laid over `below` with coverage 0..255, rounded.
uint32_t BlendWhite(uint32_t below, uint32_t coverage) {
  // Works on the three low bytes separately and leaves the top byte zero. The 127 rounds to
  // nearest: 100 under a label channel of 255 at coverage 128 gives (12700 + 32640 + 127) / 255 =
  // 178. Coverage 0 returns the channel unchanged, 255 the label colour.
  uint32_t out = 0;
  for (uint32_t shift = 0; shift <= 16; shift += 8) {
    const uint32_t c = (below >> shift) & 0xFFu;
    const uint32_t white = (Canvas::kLabelColour >> shift) & 0xFFu;
    const uint32_t mixed = (c * (255u - coverage) + white * coverage + 127u) / 255u;
    out |= mixed << shift;
  }
  return out;
}

// A path for fopen: UTF-8 of the wide characters; empty when one cannot be
// a character at all.
std::string Utf8(const wchar_t* path) {
  // For example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
  std::string out;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    const uint32_t c = static_cast<uint32_t>(*p);
    if (c < 0x80u) {
      out += static_cast<char>(c);
    } else if (c < 0x800u) {
      out += static_cast<char>(0xC0u | (c >> 6));
      out += static_cast<char>(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000u) {
      // Surrogate values are not characters in UTF-8, so a single one voids the whole path.
      if (c >= 0xD800u && c <= 0xDFFFu) return std::string();
      out += static_cast<char>(0xE0u | (c >> 12));
      out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
      out += static_cast<char>(0x80u | (c & 0x3Fu));
    } else if (c < 0x110000u) {
      out += static_cast<char>(0xF0u | (c >> 18));
      out += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
      out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
      out += static_cast<char>(0x80u | (c & 0x3Fu));
    } else {
      return std::string();
    }
  }
  return out;
}

}  // namespace

// width_ and height_ are declared before pixels_, so the buffer size uses the clamped values; a
// negative side gives an empty page.
SoftwareCanvas::SoftwareCanvas(int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(static_cast<size_t>(width_) * height_, 0u) {}

bool SoftwareCanvas::SetSkin(const SkinImage& skin) {
  if (skin.Empty()) return false;
  skin_ = skin;
  return true;
}

void SoftwareCanvas::Touch(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The stored bounds are stale after TakeDirty, so the first area replaces them instead of being
  // merged.
  if (!dirty_) {
    dirtyLeft_ = left;
    dirtyTop_ = top;
    dirtyRight_ = right;
    dirtyBottom_ = bottom;
    dirty_ = true;
    return;
  }
  dirtyLeft_ = std::min(dirtyLeft_, left);
  dirtyTop_ = std::min(dirtyTop_, top);
  dirtyRight_ = std::max(dirtyRight_, right);
  dirtyBottom_ = std::max(dirtyBottom_, bottom);
}

bool SoftwareCanvas::TakeDirty(PaneRect* area) {
  if (!dirty_) return false;
  if (area != nullptr) {
    *area = PaneRect{static_cast<float>(dirtyTop_), static_cast<float>(dirtyLeft_), static_cast<float>(dirtyBottom_),
                     static_cast<float>(dirtyRight_)};
  }
  // Cleared for a null area too, which discards the pending rectangle.
  dirty_ = false;
  return true;
}

void SoftwareCanvas::Blit(const PaneRect& source, int32_t top, int32_t left) {
  if (!IsReady()) return;
  // As BitBlt: the size from the source, and only what lies inside both the
  // skin and the page is copied.
  const int32_t width = static_cast<int32_t>(source.right - source.left + 1.0f);
  const int32_t height = static_cast<int32_t>(source.bottom - source.top + 1.0f);
  int32_t sx = static_cast<int32_t>(source.left);
  int32_t sy = static_cast<int32_t>(source.top);
  int32_t dx = left;
  int32_t dy = top;
  int32_t w = width;
  int32_t h = height;
  // Source and page shift by the same amount, so each pixel keeps its partner: sx = 10, dx = -3, w
  // = 20 becomes sx = 13, dx = 0, w = 17.
  const int32_t clipLeft = std::max(-sx, -dx);
  if (clipLeft > 0) {
    sx += clipLeft;
    dx += clipLeft;
    w -= clipLeft;
  }
  const int32_t clipTop = std::max(-sy, -dy);
  if (clipTop > 0) {
    sy += clipTop;
    dy += clipTop;
    h -= clipTop;
  }
  w = std::min({w, skin_.Width() - sx, width_ - dx});
  h = std::min({h, skin_.Height() - sy, height_ - dy});
  if (w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* from = skin_.Row(sy + y) + sx;
    std::copy(from, from + w, pixels_.begin() + static_cast<std::ptrdiff_t>(dy + y) * width_ + dx);
  }
  Touch(dx, dy, dx + w - 1, dy + h - 1);
}

void SoftwareCanvas::FillBar(const PaneRect& rect, int32_t brush) {
  if (!IsReady() || brush < 0 || brush >= kBrushCount) return;
  const int32_t left = std::max(static_cast<int32_t>(rect.left), 0);
  const int32_t top = std::max(static_cast<int32_t>(rect.top), 0);
  const int32_t right = std::min(static_cast<int32_t>(rect.right), width_ - 1);
  const int32_t bottom = std::min(static_cast<int32_t>(rect.bottom), height_ - 1);
  if (right < left || bottom < top) return;
  for (int32_t y = top; y <= bottom; ++y) {
    auto row = pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_;
    std::fill(row + left, row + right + 1, kBrushColours[brush]);
  }
  Touch(left, top, right, bottom);
}

void SoftwareCanvas::DrawLabel(const PaneRect& rect, const char* text) {
  if (!IsReady() || text == nullptr) return;
  // The box GDI centres in: one pixel right of and below the rectangle's
  // corner, its right and bottom the inclusive edges plus one (exclusive).
  // Its clip is that box too.
  const int32_t boxLeft = static_cast<int32_t>(rect.left) + 1;
  const int32_t boxTop = static_cast<int32_t>(rect.top) + 1;
  const int32_t boxRight = static_cast<int32_t>(rect.right) + 1;
  const int32_t boxBottom = static_cast<int32_t>(rect.bottom) + 1;
  const int32_t clipLeft = std::max(boxLeft, 0);
  const int32_t clipTop = std::max(boxTop, 0);
  const int32_t clipRight = std::min(boxRight, width_);
  const int32_t clipBottom = std::min(boxBottom, height_);
  // Centres by text width: edges 10 and 29 give a box from 11 to 30, so a 9 pixel text starts at
  // (41 - 9) / 2 = 16. Text wider than the box starts left of it and loses both ends to the clip.
  int32_t penX = (boxLeft + boxRight - LabelFont::TextWidth(text)) / 2;
  const int32_t lineTop = (boxTop + boxBottom - LabelFont::LineHeight()) / 2;
  bool drew = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const LabelFont::Glyph& glyph = LabelFont::Find(*p);
    const uint8_t* coverage = LabelFont::Coverage(glyph);
    for (int32_t gy = 0; gy < glyph.height; ++gy) {
      const int32_t y = lineTop + glyph.top + gy;
      if (y < clipTop || y >= clipBottom) continue;
      for (int32_t gx = 0; gx < glyph.width; ++gx) {
        const int32_t x = penX + glyph.left + gx;
        const uint32_t a = coverage[gy * glyph.width + gx];
        if (x < clipLeft || x >= clipRight || a == 0) continue;
        uint32_t& pixel = pixels_[static_cast<size_t>(y) * width_ + x];
        // Blending builds on the current pixel, so a label drawn twice without restoring the
        // background gets heavier at its partly covered edges.
        pixel = BlendWhite(pixel, a);
        drew = true;
      }
    }
    penX += glyph.advance;
  }
  // Marks the whole clipped box, not just the glyphs, and only when some pixel was blended.
  if (drew) Touch(clipLeft, clipTop, clipRight - 1, clipBottom - 1);
}

void SoftwareCanvas::LoadSkinFile(const wchar_t* path) {
  if (path == nullptr) return;
  const size_t length = wcslen(path);
  // A cut-off path would name some other file: take it whole or not at all.
  if (length >= static_cast<size_t>(kPathCapacity)) return;
  wmemcpy(skinFilePath_, path, length + 1);
  // Loading into a local keeps the current skin when the load fails; skinFilePath_ already holds
  // the new path by then.
  SkinImage skin;
  if (skin.Load(Utf8(skinFilePath_).c_str())) skin_ = skin;
}

}  // namespace veltrane
