#pragma once
// LedMeter: a vertical bar of coloured segments fed with a level 0..1 (the
// page feeds it every 20 ms). The bar rises at once and falls at most six
// segments per update; the highest level reached is held as a two-segment
// peak mark for five updates; the top segment, once lit, stays lit as an
// over-level warning until a right-click clears it. Each update paints only
// the segments that change. The meter remembers which segments it shows, so
// a full repaint of the page (which copies the unlit skin over it) lights
// them again instead of leaving the bar blank until the level next changes.
#include <vector>

#include "panel/ValueControl.h"

namespace veltrane {

class LedMeter : public ValueControl {
 public:
  LedMeter(uint32_t id, const PaneRect& rect, Pane* parent);

  // Repaints the whole meter as it stands: skin, then every segment it shows.
  void Draw() override;
  // One meter update for the current level (see the class comment).
  void DrawSelf() override;
  // Stores the level, counts the update tick and runs the update.
  void SetValue(float level) override;
  // Clears the top segment, the one the update itself never clears.
  bool ResetAction(PanePoint point) override;
  // Updates draw themselves; nothing is left for a refresh to do.
  void Refresh() override {}

  int32_t SegmentCount() const { return segments_; }
  int32_t RedThreshold() const { return red_; }
  int32_t YellowThreshold() const { return yellow_; }
  int32_t LitCount() const { return lit_; }
  int32_t PeakSegment() const { return peak_; }
  // Whether segment i (1 = bottom) is painted lit at the moment.
  bool IsShown(int32_t segment) const { return shown_[segment] != 0; }
  // The inclusive rows of segment i, full width.
  PaneRect SegmentRect(int32_t segment) const;
  // The brush of segment i.
  int32_t SegmentBrush(int32_t segment) const;

 private:
  void Fill(int32_t lo, int32_t hi);
  void Erase(int32_t lo, int32_t hi);
  void RestoreRows(int32_t firstRow, int32_t lastRow);
  int32_t BottomRow() const { return top_ + height_ - 1; }

  static constexpr int16_t kSegmentHeight = 5;
  static constexpr int16_t kSegmentGap = 1;
  static constexpr int32_t kSegmentPitch = kSegmentHeight + kSegmentGap;
  static constexpr int32_t kHoldTicks = 5;
  static constexpr int16_t kPeakDrop = 2;  // the peak mark is this many segments tall
  static constexpr int16_t kFallPerUpdate = 6;
  static constexpr int32_t kRedPerMille = 900;
  static constexpr int32_t kYellowPerMille = 700;
  static constexpr int32_t kPerMille = 1000;

  int32_t segments_;  // N
  int32_t red_;       // r: segments from here up are red
  int32_t yellow_;    // y: segments from here below r are yellow
  int16_t lit_ = 0;
  int16_t peak_ = 0;
  int32_t peakExpiry_ = 0;
  int32_t tick_ = 0;
  std::vector<uint8_t> shown_;  // index 1..N; 1 where the segment is painted lit
};

}  // namespace veltrane
