// The committed skin against the geometry the page blits from it.
//
// The page never draws a widget itself: it copies rectangles out of the skin.
// A look one row off, a thumb that vanishes into its track, a switch whose on
// look equals its off look or a meter segment that does not line up with the
// rows the meter lights would all show on screen, so these tests read the
// BMP file and look at exactly those rectangles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panel/PanelGeometry.h"
#include "support/IndexedBitmap.h"

namespace {

using Rgb = IndexedBitmap::Rgb;

constexpr int32_t kSkinWidth = 580;
constexpr int32_t kSkinHeight = 233;
constexpr int32_t kAltLeft = 501;
constexpr int32_t kLookHeight = 13;

struct Rect {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t Right() const { return left + width - 1; }
  int32_t Bottom() const { return top + height - 1; }
};

// The rectangles the page blits, from the page's own geometry table, each
// widget found by its four-character id.
Rect PageOf(const veltrane::panel::WidgetPlace& w) {
  return {w.left, w.top, w.width, w.height};
}
Rect SkinOf(const veltrane::panel::WidgetPlace& w) {
  return {w.skinLeft, w.skinTop, w.skinWidth, w.skinHeight};
}
Rect SkinOf(const char (&id)[5]) {
  return SkinOf(veltrane::panel::Find(veltrane::FourCC(id)));
}

const Rect kLabelledThumb = SkinOf("SlBs");
const Rect kVolumeThumbLeft = SkinOf("SlVL");
const Rect kVolumeThumbRight = SkinOf("SlVR");

struct SwitchCase {
  const char* id;
  Rect page;
  int32_t offY;  // the on look follows 13 rows below
};

struct SliderCase {
  const char* id;
  Rect page;
  Rect thumb;
};

template <class Case, class Make>
std::vector<Case> CasesOf(bool (*wanted)(veltrane::panel::WidgetKind), Make make) {
  std::vector<Case> cases;
  for (const veltrane::panel::WidgetPlace& w : veltrane::panel::kWidgets) {
    if (wanted(w.kind)) cases.push_back(make(w));
  }
  return cases;
}

using veltrane::panel::WidgetKind;
// Built where used, so the test leaves nothing for the program's exit to
// destroy.
std::vector<SwitchCase> Switches() {
  return CasesOf<SwitchCase>([](WidgetKind k) { return k == WidgetKind::kSwitch; },
                             [](const veltrane::panel::WidgetPlace& w) {
                               return SwitchCase{w.id, PageOf(w), w.skinTop};
                             });
}
std::vector<SliderCase> Sliders() {
  return CasesOf<SliderCase>(
      [](WidgetKind k) { return k == WidgetKind::kLabelledSlider || k == WidgetKind::kVolumeSlider; },
      [](const veltrane::panel::WidgetPlace& w) {
        return SliderCase{w.id, PageOf(w), SkinOf(w)};
      });
}
std::vector<Rect> Meters() {
  return CasesOf<Rect>([](WidgetKind k) { return k == WidgetKind::kMeter; },
                       [](const veltrane::panel::WidgetPlace& w) { return PageOf(w); });
}
constexpr int32_t kMeterSegments = 20;
constexpr int32_t kMeterPitch = 6;
constexpr int32_t kMeterSegmentRows = 5;
constexpr int32_t kMeterFirstRed = 18;
constexpr int32_t kMeterFirstYellow = 14;

// The page fills lit segments with pure 255-level brushes; an unlit segment
// must stay well below that so lighting it is plainly visible.
constexpr int32_t kUnlitChannelMax = 160;
// Hue margin: the dominant channel of an unlit segment leads by this much.
constexpr int32_t kHueMargin = 10;
// The page prints white text on the labelled thumb; its middle must be dark.
constexpr int32_t kThumbTextBackgroundMaxLuma = 90;
// A recessed slot reads as a dark groove.
constexpr int32_t kSlotMaxLuma = 40;
// Near-white pixels count as the printed name on a lit switch.
constexpr int32_t kBrightTextLuma = 200;
constexpr int32_t kMinTextPixels = 12;

std::string SkinPath() {
  return std::string(VELTRANE_SOURCE_DIR) + "/resources/skin.bmp";
}

const IndexedBitmap& Skin() {
  static const IndexedBitmap skin(SkinPath());
  return skin;
}

// Fraction of the pixels of rectangle a (in the skin) that differ from the
// same-sized rectangle at (bx, by).
double DifferingFraction(const IndexedBitmap& skin, const Rect& a, int32_t bx, int32_t by) {
  int32_t differing = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if (skin.At(a.left + x, a.top + y) != skin.At(bx + x, by + y)) ++differing;
  return static_cast<double>(differing) / (a.width * a.height);
}

double MeanLuma(const IndexedBitmap& skin, const Rect& r) {
  int64_t sum = 0;
  for (int32_t y = r.top; y <= r.Bottom(); ++y)
    for (int32_t x = r.left; x <= r.Right(); ++x) sum += skin.At(x, y).Luma();
  return static_cast<double>(sum) / (r.width * r.height);
}

// Where the slider draws its thumb at value 0 and at value 1: the thumb centre
// runs between c0 = start + G and c1 = end - G, G being half the thumb along
// the axis, and the thumb spans the slider across the axis.
struct ThumbPlaces {
  Rect atMin;
  Rect atMax;
};

ThumbPlaces PlacesOf(const SliderCase& s) {
  const bool vertical = s.page.width < s.page.height;
  if (vertical) {
    const int32_t half = s.thumb.height / 2;
    const int32_t c0 = s.page.top + half;
    const int32_t c1 = s.page.Bottom() - half;
    return {{s.page.left, c1 - half, s.page.width, s.thumb.height},
            {s.page.left, c0 - half, s.page.width, s.thumb.height}};
  }
  const int32_t half = s.thumb.width / 2;
  const int32_t c0 = s.page.left + half;
  const int32_t c1 = s.page.Right() - half;
  return {{c0 - half, s.page.top, s.thumb.width, s.page.height}, {c1 - half, s.page.top, s.thumb.width, s.page.height}};
}

class SkinBitmap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Skin().Valid()) << SkinPath() << ": " << Skin().Error(); }
};

TEST_F(SkinBitmap, IsA580By233BitmapWithA256ColourPalette) {
  const IndexedBitmap& skin = Skin();
  EXPECT_EQ(skin.Width(), kSkinWidth);
  EXPECT_EQ(skin.Height(), kSkinHeight);
  EXPECT_EQ(skin.BitsPerPixel(), 8);
  EXPECT_EQ(skin.Compression(), IndexedBitmap::kUncompressed);
  EXPECT_EQ(skin.PaletteSize(), IndexedBitmap::kMaxColours);
  EXPECT_EQ(skin.PixelOffset(),
            IndexedBitmap::kFileHeaderSize + IndexedBitmap::kInfoHeaderSize + 4 * skin.PaletteSize());
  EXPECT_EQ(skin.DeclaredFileSize(), skin.FileBytes().size());
}

// Each switch: distinct looks, the lit one brighter and carrying readable
// text, and the page showing the off look where the switch sits, so the
// first paint and a switch drawn off look the same.
TEST_F(SkinBitmap, SwitchesHaveDistinctOffAndOnLooksAndRestOff) {
  const IndexedBitmap& skin = Skin();
  for (const SwitchCase& s : Switches()) {
    SCOPED_TRACE(s.id);
    const Rect off{kAltLeft, s.offY, s.page.width, kLookHeight};
    const Rect on{kAltLeft, s.offY + kLookHeight, s.page.width, kLookHeight};
    EXPECT_GT(DifferingFraction(skin, off, on.left, on.top), 0.2);
    EXPECT_GT(MeanLuma(skin, on), MeanLuma(skin, off) + 5.0);
    int32_t bright = 0;
    for (int32_t y = on.top; y <= on.Bottom(); ++y)
      for (int32_t x = on.left; x <= on.Right(); ++x)
        if (skin.At(x, y).Luma() >= kBrightTextLuma) ++bright;
    EXPECT_GE(bright, kMinTextPixels);
    EXPECT_EQ(DifferingFraction(skin, off, s.page.left, s.page.top), 0.0);
  }
}

// Every alternative image stands exactly at its stated rectangle: its edge
// columns differ from the filler just outside, left and right, and the
// thumbs also from the rows just above and below.
TEST_F(SkinBitmap, AlternativeImagesSitExactlyAtTheirPlaces) {
  const IndexedBitmap& skin = Skin();
  std::vector<Rect> images;
  for (const SwitchCase& s : Switches()) {
    images.push_back({kAltLeft, s.offY, s.page.width, kLookHeight});
    images.push_back({kAltLeft, s.offY + kLookHeight, s.page.width, kLookHeight});
  }
  const Rect thumbs[] = {kVolumeThumbLeft, kVolumeThumbRight, kLabelledThumb};
  for (const Rect& r : images) {
    SCOPED_TRACE(testing::Message() << "image at y " << r.top << ", width " << r.width);
    // The widest look ends on the bitmap's last column: no filler right of it.
    const bool fillerRight = r.Right() + 1 < kSkinWidth;
    int32_t leftEdge = 0;
    int32_t rightEdge = 0;
    for (int32_t y = r.top + 1; y < r.Bottom(); ++y) {
      if (skin.At(r.left, y) != skin.At(r.left - 1, y)) ++leftEdge;
      if (fillerRight && skin.At(r.Right(), y) != skin.At(r.Right() + 1, y)) ++rightEdge;
    }
    EXPECT_EQ(leftEdge, r.height - 2);
    EXPECT_EQ(rightEdge, fillerRight ? r.height - 2 : 0);
  }
  for (const Rect& r : thumbs) {
    SCOPED_TRACE(testing::Message() << "thumb at y " << r.top);
    int32_t topEdge = 0;
    int32_t bottomEdge = 0;
    for (int32_t x = r.left + 1; x < r.Right(); ++x) {
      if (skin.At(x, r.top) != skin.At(x, r.top - 1)) ++topEdge;
      if (skin.At(x, r.Bottom()) != skin.At(x, r.Bottom() + 1)) ++bottomEdge;
    }
    EXPECT_EQ(topEdge, r.width - 2);
    EXPECT_EQ(bottomEdge, r.width - 2);
  }
}

// A thumb must show against its empty track wherever it stands, and the
// track at rest holds no thumb: its groove is dark along the whole travel.
TEST_F(SkinBitmap, ThumbsStandOutFromEmptyTracks) {
  const IndexedBitmap& skin = Skin();
  for (const SliderCase& s : Sliders()) {
    SCOPED_TRACE(s.id);
    const ThumbPlaces places = PlacesOf(s);
    EXPECT_GT(DifferingFraction(skin, s.thumb, places.atMin.left, places.atMin.top), 0.5);
    EXPECT_GT(DifferingFraction(skin, s.thumb, places.atMax.left, places.atMax.top), 0.5);

    const bool vertical = s.page.width < s.page.height;
    if (vertical) {
      const int32_t half = s.thumb.height / 2;
      const int32_t x = s.page.left + s.page.width / 2;
      for (int32_t y = s.page.top + half; y <= s.page.Bottom() - half; ++y)
        EXPECT_LE(skin.At(x, y).Luma(), kSlotMaxLuma) << "row " << y;
    } else {
      const int32_t half = s.thumb.width / 2;
      const int32_t y = s.page.top + s.page.height / 2;
      for (int32_t x = s.page.left + half; x <= s.page.Right() - half; ++x)
        EXPECT_LE(skin.At(x, y).Luma(), kSlotMaxLuma) << "column " << x;
    }
  }
}

// The labelled thumb carries the value in white: the middle of the thumb,
// where the page centres the text, must be dark enough to read it.
TEST_F(SkinBitmap, LabelledThumbIsDarkWhereTheValueIsPrinted) {
  const Rect middle{kLabelledThumb.left + 8, kLabelledThumb.top + 5, kLabelledThumb.width - 16,
                    kLabelledThumb.height - 10};
  EXPECT_LT(MeanLuma(Skin(), middle), kThumbTextBackgroundMaxLuma);
}

// Unlit segments lie exactly on the rows the meter fills when lit (segment i,
// 1 at the bottom, covers rows bottom - 6(i-1) - 4 .. bottom - 6(i-1)), are
// dark, and carry the hue of their zone; the gap rows between them are darker.
TEST_F(SkinBitmap, MeterSegmentsAreUnlitInTheColourOfTheirZone) {
  const IndexedBitmap& skin = Skin();
  for (const Rect& m : Meters()) {
    for (int32_t i = 1; i <= kMeterSegments; ++i) {
      SCOPED_TRACE(testing::Message() << "meter at x " << m.left << ", segment " << i);
      const int32_t low = m.Bottom() - kMeterPitch * (i - 1);
      const Rect segment{m.left, low - (kMeterSegmentRows - 1), m.width, kMeterSegmentRows};
      for (int32_t y = segment.top; y <= segment.Bottom(); ++y) {
        for (int32_t x = segment.left; x <= segment.Right(); ++x) {
          const Rgb c = skin.At(x, y);
          ASSERT_LT(c.r, kUnlitChannelMax);
          ASSERT_LT(c.g, kUnlitChannelMax);
          ASSERT_LT(c.b, kUnlitChannelMax);
          if (i >= kMeterFirstRed) {
            ASSERT_GT(c.r, c.g + kHueMargin);
            ASSERT_GT(c.r, c.b + kHueMargin);
          } else if (i >= kMeterFirstYellow) {
            ASSERT_GT(c.r, c.b + kHueMargin);
            ASSERT_GT(c.g, c.b + kHueMargin);
          } else {
            ASSERT_GT(c.g, c.r + kHueMargin);
            ASSERT_GT(c.g, c.b + kHueMargin);
          }
        }
      }
      if (i < kMeterSegments) {
        const Rect gap{m.left, segment.top - 1, m.width, 1};
        EXPECT_LT(MeanLuma(skin, gap) + 5.0, MeanLuma(skin, segment));
      }
    }
  }
}

}  // namespace
