// The compiled resource script, as the property page meets it: the skin
// bitmap comes out of the module byte for byte as committed and loads into a
// GDI bitmap with the skin's colours, and dialog 104 is an empty child dialog
// in the stated size and font that the dialog manager creates.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "support/IndexedBitmap.h"

namespace {

constexpr int32_t kSkinWidth = 580;
constexpr int32_t kSkinHeight = 233;
constexpr DWORD kPageDialogStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;
constexpr int16_t kPageDialogWidth = 333;   // dialog units
constexpr int16_t kPageDialogHeight = 143;  // dialog units
constexpr uint16_t kPageFontPoints = 8;
const wchar_t kPageFontFace[] = L"MS Sans Serif";

std::string SkinPath() {
  return std::string(VELTRANE_SOURCE_DIR) + "/resources/skin.bmp";
}

// The bytes of a resource of this program, empty when it is missing.
std::vector<uint8_t> ResourceBytes(LPCWSTR type, int32_t id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + SizeofResource(nullptr, found));
}

// A bitmap resource is the BMP file without its 14-byte file header.
TEST(Resources, SkinIsTheCommittedBitmap) {
  const IndexedBitmap file(SkinPath());
  ASSERT_TRUE(file.Valid()) << file.Error();
  const std::vector<uint8_t> resource = ResourceBytes(RT_BITMAP, IDB_SKIN);
  ASSERT_EQ(resource.size(), file.FileBytes().size() - IndexedBitmap::kFileHeaderSize);
  EXPECT_TRUE(std::equal(resource.begin(), resource.end(), file.FileBytes().begin() + IndexedBitmap::kFileHeaderSize));
}

// LoadBitmap is how the page gets its skin; every pixel read back from the
// GDI bitmap must be the file's palette colour at that place.
TEST(Resources, SkinLoadsAsABitmapWithTheSkinsColours) {
  const IndexedBitmap file(SkinPath());
  ASSERT_TRUE(file.Valid()) << file.Error();
  HBITMAP skin = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_SKIN));
  ASSERT_NE(skin, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectW(skin, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, kSkinWidth);
  EXPECT_EQ(info.bmHeight, kSkinHeight);

  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = kSkinWidth;
  request.bmiHeader.biHeight = -kSkinHeight;  // top-down rows
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(kSkinWidth) * kSkinHeight);
  HDC screen = GetDC(nullptr);
  const int32_t rows = GetDIBits(screen, skin, 0, kSkinHeight, pixels.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(skin);
  ASSERT_EQ(rows, kSkinHeight);

  int32_t wrong = 0;
  for (int32_t y = 0; y < kSkinHeight; ++y) {
    for (int32_t x = 0; x < kSkinWidth; ++x) {
      const IndexedBitmap::Rgb want = file.At(x, y);
      const uint32_t got = pixels[static_cast<size_t>(y) * kSkinWidth + x] & 0xFFFFFFu;
      if (got != ((uint32_t{want.r} << 16) | (uint32_t{want.g} << 8) | want.b)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// DLGTEMPLATE, then menu, class and title (each 0 or a string), then the
// font's point size and face name, all 16-bit words.
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  uint16_t items = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t menu = 0, windowClass = 0;
  std::wstring title;
  uint16_t points = 0;
  std::wstring face;
};

DialogTemplate ParseDialog(const std::vector<uint8_t>& bytes) {
  DialogTemplate t;
  size_t at = 0;
  auto word = [&]() {
    uint16_t w = 0;
    if (at + 2 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 2);
    at += 2;
    return w;
  };
  auto dword = [&]() {
    const uint32_t lo = word();
    return lo | (uint32_t{word()} << 16);
  };
  auto text = [&]() {
    std::wstring s;
    for (uint16_t c = word(); c != 0 && at <= bytes.size(); c = word()) s.push_back(static_cast<wchar_t>(c));
    return s;
  };
  t.style = dword();
  t.exStyle = dword();
  t.items = word();
  t.x = static_cast<int16_t>(word());
  t.y = static_cast<int16_t>(word());
  t.cx = static_cast<int16_t>(word());
  t.cy = static_cast<int16_t>(word());
  t.menu = word();
  t.windowClass = word();
  t.title = text();
  if (t.style & DS_SETFONT) {
    t.points = word();
    t.face = text();
  }
  return t;
}

TEST(Resources, PageDialogIsAnEmptyChildDialog) {
  const std::vector<uint8_t> bytes = ResourceBytes(RT_DIALOG, IDD_PROPERTY_PAGE);
  ASSERT_FALSE(bytes.empty());
  const DialogTemplate t = ParseDialog(bytes);
  EXPECT_EQ(t.style, kPageDialogStyle);
  EXPECT_EQ(t.exStyle, 0u);
  EXPECT_EQ(t.items, 0);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, kPageDialogWidth);
  EXPECT_EQ(t.cy, kPageDialogHeight);
  EXPECT_EQ(t.menu, 0);
  EXPECT_EQ(t.windowClass, 0);
  EXPECT_TRUE(t.title.empty());
  EXPECT_EQ(t.points, kPageFontPoints);
  EXPECT_EQ(t.face, kPageFontFace);
}

INT_PTR CALLBACK CountingDialogProc(HWND, UINT message, WPARAM, LPARAM param) {
  if (message == WM_INITDIALOG) ++*reinterpret_cast<int32_t*>(param);
  return message == WM_INITDIALOG;
}

// The property frame creates the page from the template inside its own
// window; the dialog manager must accept it and give it no child controls.
TEST(Resources, PageDialogIsCreatedInsideAParentWithoutControls) {
  HWND parent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(parent, nullptr);
  int32_t initialised = 0;
  HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROPERTY_PAGE), parent,
                                 CountingDialogProc, reinterpret_cast<LPARAM>(&initialised));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(initialised, 1);
  EXPECT_EQ(GetParent(page), parent);
  EXPECT_EQ(GetWindow(page, GW_CHILD), nullptr);
  EXPECT_EQ(GetWindowLongW(page, GWL_STYLE) & (WS_CHILD | WS_POPUP | WS_CAPTION), WS_CHILD);
  RECT units{0, 0, kPageDialogWidth, kPageDialogHeight};
  ASSERT_TRUE(MapDialogRect(page, &units));
  RECT client{};
  GetClientRect(page, &client);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  DestroyWindow(page);
  DestroyWindow(parent);
}

}  // namespace
