#pragma once
// What the page tests on both faces check a drawn page against: the software
// canvas's pixels (0xRRGGBB, natively) and a real window's pixels read back
// under Wine (COLORREF) are both grids with At(x, y), compared with the skin
// in the same form. Where the page is, in which colours its meters light and
// how a labelled thumb with text is drawn is each test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"
#include "panel/PageLayout.h"
#include "panel/PanelGeometry.h"

namespace paneltest {

constexpr int32_t kPageWidth = 499;
constexpr int32_t kPageHeight = 233;

struct Area {
  int32_t left, top, width, height;
};

inline Area AreaOf(const veltrane::PaneRect& r) {
  return Area{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.Width()),
              static_cast<int32_t>(r.Height())};
}

// Pixels of `area` on the page that differ from the skin at (sourceLeft, sourceTop) + offset.
template <typename Page, typename Skin>
int32_t Mismatches(const Page& page, const Skin& skin, Area area, int32_t sourceLeft, int32_t sourceTop) {
  int32_t count = 0;
  for (int32_t y = 0; y < area.height; ++y) {
    for (int32_t x = 0; x < area.width; ++x) {
      if (page.At(area.left + x, area.top + y) != skin.At(sourceLeft + x, sourceTop + y)) ++count;
    }
  }
  return count;
}

// Thumb rows of a vertical labelled slider at the ends of its travel, and
// columns of a horizontal one.
inline int32_t ThumbTopAt(const veltrane::PaneRect& track, float value) {
  return value == 0.0f ? static_cast<int32_t>(track.bottom) - 20 : static_cast<int32_t>(track.top);
}
inline int32_t ThumbLeftAt(const veltrane::PaneRect& track, float value) {
  return value == 0.0f ? static_cast<int32_t>(track.left) : static_cast<int32_t>(track.right) - 44;
}

// Each segment of a page meter as one character, bottom first: g, y, r for a
// lit segment of that colour, '.' where the skin shows, '?' for anything else.
template <typename Page, typename Skin, typename Colour>
std::string MeterSegments(const Page& page, const Skin& skin, const veltrane::PaneRect& meter, Colour green,
                          Colour yellow, Colour red) {
  const int32_t bottom = static_cast<int32_t>(meter.bottom);
  const int32_t x = static_cast<int32_t>(meter.left) + 3;
  std::string out;
  for (int32_t i = 1; i <= 20; ++i) {
    const int32_t y = bottom - 6 * (i - 1) - 2;  // the segment's middle row
    const Colour c = page.At(x, y);
    out += c == green ? 'g' : c == yellow ? 'y' : c == red ? 'r' : c == skin.At(x, y) ? '.' : '?';
  }
  return out;
}

// The page opened on parameters with every slider at one end of its travel,
// where the thumb's place is plain, the left volume at 1, the right at 0 and
// the switches at these.
constexpr float kOpeningLevels[veltrane::layout::kLevelSliderCount] = {0, 1, 0, 1, 0, 1, 0, 1, 0};
constexpr int32_t kOpeningSwitches[veltrane::layout::kSwitchCount] = {0, 1, 0, 1, 1, 0};

// What that page must show: the background with each switch's look and each
// thumb over it. Labelled thumbs are compared with their text by
// `thumbTextMismatches(left, top, text)`.
template <typename Page, typename Skin, typename ThumbText>
void ExpectOpeningPicture(const Page& page, const Skin& skin, ThumbText thumbTextMismatches) {
  using namespace veltrane;
  std::vector<bool> covered(static_cast<size_t>(kPageWidth) * kPageHeight, false);
  auto cover = [&](Area a) {
    for (int32_t y = a.top; y < a.top + a.height; ++y) {
      for (int32_t x = a.left; x < a.left + a.width; ++x) covered[static_cast<size_t>(y) * kPageWidth + x] = true;
    }
  };
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    const layout::Switch& s = layout::kSwitches[i];
    const PanePoint look = s.looks[kOpeningSwitches[i]];
    EXPECT_EQ(Mismatches(page, skin, AreaOf(s.rect), static_cast<int32_t>(look.x), static_cast<int32_t>(look.y)), 0)
        << i;
    cover(AreaOf(s.rect));
  }
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    const layout::LevelSlider& b = layout::kLevelSliders[i];
    const float level = kOpeningLevels[i];
    const bool vertical = b.rect.Height() > b.rect.Width();
    const int32_t left = vertical ? static_cast<int32_t>(b.rect.left) : ThumbLeftAt(b.rect, level);
    const int32_t top = vertical ? ThumbTopAt(b.rect, level) : static_cast<int32_t>(b.rect.top);
    char text[16];
    // The EQ bands show the gain the engine hands the band, the others
    // percent of their travel.
    const double shown = kParamUnits[b.field].unit == ParamUnit::EqDecibel ? StageValue(b.field, level) : level * 100.0;
    snprintf(text, sizeof text, "%.1f", shown);
    EXPECT_EQ(thumbTextMismatches(left, top, text), 0) << i << " " << text;
    cover(Area{left, top, 45, 20});
  }
  // Volume thumbs (23 x 13): at 1 on the top rows, at 0 on the last 13 rows.
  const panel::WidgetPlace& left = panel::Find(widget::kVolumeLeft);
  const panel::WidgetPlace& right = panel::Find(widget::kVolumeRight);
  const Area leftThumb{left.left, left.top, left.skinWidth, left.skinHeight};
  const Area rightThumb{right.left, right.top + right.height - right.skinHeight, right.skinWidth, right.skinHeight};
  EXPECT_EQ(Mismatches(page, skin, leftThumb, left.skinLeft, left.skinTop), 0);
  EXPECT_EQ(Mismatches(page, skin, rightThumb, right.skinLeft, right.skinTop), 0);
  cover(leftThumb);
  cover(rightThumb);
  int32_t background = 0;
  for (int32_t y = 0; y < kPageHeight; ++y) {
    for (int32_t x = 0; x < kPageWidth; ++x) {
      if (!covered[static_cast<size_t>(y) * kPageWidth + x] && page.At(x, y) != skin.At(x, y)) ++background;
    }
  }
  EXPECT_EQ(background, 0);  // tracks, meters, labels, frames: the skin itself
}

}  // namespace paneltest
