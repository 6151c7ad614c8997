/*
 * Draws the property page by copying rectangles of a skin bitmap, held in a memory DC, straight
 * onto the window's DC, and adds bar fills and centred labels on top. Attach acquires the skin,
 * both DCs and the brushes; Release gives them all back and runs before each new Attach, after a
 * failed one and at destruction. The skin path outlives Release, so a path stored by LoadSkinFile
 * before Attach is the one Attach tries first.
 */
#include "panel/GdiCanvas.h"

#include <cstring>
#include <cwchar>

namespace veltrane {

namespace {

// A COLORREF keeps red in its low byte, the reverse of the palette's order: 0x112233 becomes
// 0x00332211.
constexpr COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu);
}
constexpr LONG kLabelFontHeight = -11;  // negative: character height, not cell height
constexpr char kLabelFontFace[] = "Arial";
// Loaded as DIB sections, so copies to any display depth keep the palette's
// exact colours.
constexpr UINT kSkinLoadFlags = LR_CREATEDIBSECTION;

// GDI rectangles exclude their right and bottom edges; ours include them.
RECT ToGdi(const PaneRect& r, LONG shift) {
  // With shift 0, columns 10 to 19 become left 10, right 20. With shift 1 only the left and top
  // edges move, giving 11 and 20.
  RECT out;
  out.left = static_cast<LONG>(r.left) + shift;
  out.top = static_cast<LONG>(r.top) + shift;
  out.right = static_cast<LONG>(r.right) + 1;
  out.bottom = static_cast<LONG>(r.bottom) + 1;
  return out;
}

}  // namespace

GdiCanvas::~GdiCanvas() {
  Release();
}

void GdiCanvas::Release() {
  // GDI will not delete a bitmap that is still selected into a DC, so the DC's own bitmap goes
  // back in before the skin is deleted.
  if (skinDC_ != nullptr) {
    if (skinDCInitialBitmap_ != nullptr) SelectObject(skinDC_, skinDCInitialBitmap_);
    DeleteDC(skinDC_);
  }
  skinDC_ = nullptr;
  skinDCInitialBitmap_ = nullptr;
  if (skin_ != nullptr) DeleteObject(skin_);
  skin_ = nullptr;
  for (HBRUSH& brush : brushes_) {
    if (brush != nullptr) DeleteObject(brush);
    brush = nullptr;
  }
  if (font_ != nullptr) DeleteObject(font_);
  font_ = nullptr;
  if (windowDC_ != nullptr) ReleaseDC(window_, windowDC_);
  windowDC_ = nullptr;
  window_ = nullptr;
}

HBITMAP GdiCanvas::LoadBitmapFile(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return nullptr;
  return static_cast<HBITMAP>(LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | kSkinLoadFlags));
}

bool GdiCanvas::Attach(HWND window, int32_t bitmapId) {
  Release();
  if (window == nullptr) return false;
  HBITMAP skin = LoadBitmapFile(skinFilePath_);
  if (skin == nullptr) {
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    skin = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0, kSkinLoadFlags));
  }
  if (skin == nullptr) return false;

  // The fields are filled before the DCs are checked, so that Release can free the skin and window
  // DC if a step fails.
  window_ = window;
  skin_ = skin;
  windowDC_ = GetDC(window);
  skinDC_ = windowDC_ != nullptr ? CreateCompatibleDC(windowDC_) : nullptr;
  if (skinDC_ == nullptr) {
    Release();
    return false;
  }
  skinDCInitialBitmap_ = SelectObject(skinDC_, skin_);
  for (int32_t i = 0; i < kBrushCount; ++i) brushes_[i] = CreateSolidBrush(ToColorRef(kBrushColours[i]));
  return true;
}

// Call this after Attach: Attach starts with Release, which deletes the font, and without a window
// no WM_SETFONT is sent.
void GdiCanvas::CreateFont() {
  LOGFONTA description = {};
  description.lfHeight = kLabelFontHeight;
  static_assert(sizeof(kLabelFontFace) <= sizeof(description.lfFaceName), "face name fits");
  memcpy(description.lfFaceName, kLabelFontFace, sizeof(kLabelFontFace));
  if (font_ != nullptr) DeleteObject(font_);
  font_ = CreateFontIndirectA(&description);
  if (window_ != nullptr) SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
}

void GdiCanvas::Blit(const PaneRect& source, int32_t top, int32_t left) {
  if (!IsReady()) return;
  // Source edges are inclusive, hence the plus one: columns 10 to 19 are 10 pixels wide.
  const int32_t width = static_cast<int32_t>(source.right - source.left + 1.0f);
  const int32_t height = static_cast<int32_t>(source.bottom - source.top + 1.0f);
  BitBlt(windowDC_, left, top, width, height, skinDC_, static_cast<int32_t>(source.left),
         static_cast<int32_t>(source.top), SRCCOPY);
}

void GdiCanvas::DrawLabel(const PaneRect& rect, const char* text) {
  if (!IsReady() || text == nullptr) return;
  // The text box starts one pixel right of and below the rectangle's corner;
  // its right and bottom are the inclusive edges plus one (exclusive for GDI).
  RECT area = ToGdi(rect, 1);
  const HGDIOBJ previousFont = font_ != nullptr ? SelectObject(windowDC_, font_) : nullptr;
  SetBkMode(windowDC_, TRANSPARENT);
  SetTextColor(windowDC_, ToColorRef(kLabelColour));
  DrawTextA(windowDC_, text, -1, &area, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  if (previousFont != nullptr) SelectObject(windowDC_, previousFont);
}

void GdiCanvas::FillBar(const PaneRect& rect, int32_t brush) {
  if (!IsReady() || brush < 0 || brush >= kBrushCount || brushes_[brush] == nullptr) return;
  RECT area = ToGdi(rect, 0);
  FillRect(windowDC_, &area, brushes_[brush]);
}

void GdiCanvas::LoadSkinFile(const wchar_t* path) {
  if (path == nullptr) return;
  const size_t length = wcslen(path);
  // A cut-off path would name some other file: take it whole or not at all.
  if (length >= static_cast<size_t>(kPathCapacity)) return;
  // The path is kept even if the file fails to load below; the current skin then stays in use.
  wmemcpy(skinFilePath_, path, length + 1);
  if (skinDC_ == nullptr) return;  // Attach picks the file up
  HBITMAP skin = LoadBitmapFile(skinFilePath_);
  if (skin == nullptr) return;
  // Selecting the new skin first frees the old one for deletion. Nothing is repainted here; the
  // new skin shows from the next Blit.
  SelectObject(skinDC_, skin);
  if (skin_ != nullptr) DeleteObject(skin_);
  skin_ = skin;
}

}  // namespace veltrane
