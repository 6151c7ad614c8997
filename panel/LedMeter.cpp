/*
 * Turns a stream of levels into lit segments, painting just the differences between updates.
 * SetValue advances the tick and calls DrawSelf, which updates the peak mark first and then raises
 * or lowers the bar. Fill and Erase paint and also record the result in shown_, from which Draw
 * can rebuild the picture after the page is repainted.
 */
#include "panel/LedMeter.h"

#include <algorithm>
#include <cmath>

#include "panel/Canvas.h"

namespace veltrane {

namespace {

constexpr double kRoundHalf = 0.5;

// With a pitch of 6 and segments of 5 rows, a height of 65 gives 10 whole pitches plus a remainder
// of 5, so 11 segments.
int32_t SegmentsFor(int32_t height, int32_t pitch, int32_t segmentHeight) {
  // A last segment without its gap still fits.
  return height / pitch + (height % pitch == segmentHeight ? 1 : 0);
}

}  // namespace

// For 20 segments, red starts at 18 and yellow at 14. shown_ has one extra entry because segments
// count from 1.
LedMeter::LedMeter(uint32_t id, const PaneRect& rect, Pane* parent)
    : ValueControl(id, rect, rect, parent, 0.0f, 0.0f, 1.0f),
      segments_(SegmentsFor(height_, kSegmentPitch, kSegmentHeight)),
      red_(segments_ * kRedPerMille / kPerMille),
      yellow_(segments_ * kYellowPerMille / kPerMille),
      shown_(static_cast<size_t>(segments_) + 1, 0) {}

PaneRect LedMeter::SegmentRect(int32_t segment) const {
  const int32_t lowest = BottomRow() - kSegmentPitch * (segment - 1);
  return PaneRect{static_cast<float>(lowest - (kSegmentHeight - 1)), rect_.left, static_cast<float>(lowest),
                  rect_.right};
}

int32_t LedMeter::SegmentBrush(int32_t segment) const {
  if (segment >= red_) return Canvas::kBrushRed;
  if (segment >= yellow_) return Canvas::kBrushYellow;
  return Canvas::kBrushGreen;
}

void LedMeter::Fill(int32_t lo, int32_t hi) {
  Canvas* canvas = RootCanvas();
  for (int32_t i = lo; i <= hi; ++i) {
    if (canvas != nullptr) canvas->FillBar(SegmentRect(i), SegmentBrush(i));
    shown_[i] = 1;
  }
}

void LedMeter::RestoreRows(int32_t firstRow, int32_t lastRow) {
  if (Canvas* canvas = RootCanvas()) {
    // The skin holds the unlit meter at the same coordinates as the page, so source and
    // destination match.
    const PaneRect rows{static_cast<float>(firstRow), rect_.left, static_cast<float>(lastRow), rect_.right};
    canvas->Blit(rows, firstRow, left_);
  }
}

void LedMeter::Erase(int32_t lo, int32_t hi) {
  if (hi < lo) return;
  // From the gap above segment hi down to the bottom of segment lo; that
  // span also takes the lowest row of segment hi + 1.
  RestoreRows(BottomRow() - kSegmentPitch * hi, BottomRow() - kSegmentPitch * (lo - 1));
  for (int32_t i = lo; i <= hi; ++i) shown_[i] = 0;
}

void LedMeter::SetValue(float level) {
  value_ = level;
  // Hold time is counted in updates, so the level must be fed even when it has not changed.
  ++tick_;
  DrawSelf();
}

void LedMeter::DrawSelf() {
  const int32_t asked =
      std::min(static_cast<int32_t>(std::trunc(segments_ * static_cast<double>(value_) + kRoundHalf)), segments_);

  // A peak of 12 set at tick 10 expires at tick 15. Reaching or passing it again restarts the
  // hold.
  if (asked >= peak_ && asked >= lit_) {
    peak_ = static_cast<int16_t>(asked);
    peakExpiry_ = tick_ + kHoldTicks;
  } else if (peak_ > 0 && tick_ >= peakExpiry_) {
    if (peak_ >= lit_) {
      // Only the part of the mark above the bar is erased, and never the top segment, which
      // ResetAction clears.
      Erase(std::max<int32_t>(peak_ - kPeakDrop, lit_) + 1, std::min<int32_t>(peak_, segments_ - 1));
    }
    peak_ = 0;
  }

  if (asked > lit_) {
    Fill(lit_ + 1, asked);
    lit_ = static_cast<int16_t>(asked);
  } else if (asked < lit_) {
    if (peak_ != 0 && lit_ > peak_ - kPeakDrop) {
      // The two segments at the peak stay lit as its mark; the bar falls
      // from just below them.
      lit_ = static_cast<int16_t>(peak_ - kPeakDrop);
      // A peak of 1 or 2 is all mark, with no bar beneath it to lower.
      if (lit_ <= 0) {
        lit_ = 0;
        return;
      }
    }
    const int32_t fallen = std::max(lit_ - kFallPerUpdate, 0);
    Erase(fallen + 1, std::min<int32_t>(lit_, segments_ - 1));
    lit_ = static_cast<int16_t>(fallen);
  }
}

void LedMeter::Draw() {
  RestoreRows(top_, BottomRow());
  for (int32_t i = 1; i <= segments_; ++i) {
    if (shown_[i] != 0) Fill(i, i);
  }
}

bool LedMeter::ResetAction(PanePoint) {
  RestoreRows(top_, BottomRow() - kSegmentPitch * (segments_ - 1));
  shown_[segments_] = 0;
  return true;
}

}  // namespace veltrane
