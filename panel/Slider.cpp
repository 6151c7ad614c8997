/*
 * Converts between a value and the thumb's centre along the widget's longer side. Track goes from
 * pointer to value and broadcasts the change; SetValue goes from value to centre and tells nobody.
 * Both only move the stored rectangle, and Refresh then restores the skin at previousThumb_ and
 * draws the thumb at its new place.
 */
#include "panel/Slider.h"

#include <algorithm>
#include <cmath>

#include "panel/Canvas.h"

namespace veltrane {

namespace {
constexpr double kHalf = 0.5;
// A move shorter than this is no move: the centre only stands on whole pixels.
constexpr double kMoveThreshold = 0.5;
}  // namespace

// Members initialize in declaration order, so the class has to declare each one after those its
// initializer reads. A 23x13 thumb in a 23x121 rectangle at top 80 gives half_ 6, travel_ 109 and
// centres 86 to 194, which are travel_ - 1 = 108 steps apart.
Slider::Slider(uint32_t id, const PaneRect& rect, const PaneRect& thumbSource, Pane* parent, float value, float min,
               float max)
    : ValueControl(id, rect, thumbSource, parent, value, min, max),
      vertical_((rect.right - rect.left) < (rect.bottom - rect.top)),
      thumbWidth_(thumbSource.right - thumbSource.left + 1.0f),
      thumbHeight_(thumbSource.bottom - thumbSource.top + 1.0f),
      half_(std::trunc(static_cast<float>((vertical_ ? thumbHeight_ : thumbWidth_) * kHalf))),
      travel_((vertical_ ? height_ : width_) - static_cast<int32_t>(2.0f * half_)),
      firstCentre_(static_cast<int32_t>((vertical_ ? top_ : left_) + half_)),
      lastCentre_(static_cast<int32_t>((vertical_ ? rect.bottom : rect.right) - half_)),
      scale_(static_cast<float>(1.0 / (static_cast<double>(max) - min))),
      step_(static_cast<float>(1.0 / (travel_ - 1))) {
  centre_ = CentreForValue(value_);
  previousCentre_ = centre_;
  PlaceThumb();
  previousThumb_ = thumb_;
}

float Slider::CentreForValue(float value) const {
  // A vertical slider has its maximum at the top: with centres 86 to 194 over 0..1, the value 0.5
  // stands at 194 - 54 = 140.
  const double offset = (static_cast<double>(value) - min_) * scale_ * static_cast<double>(travel_ - 1);
  return static_cast<float>(vertical_ ? lastCentre_ - offset : firstCentre_ + offset);
}

void Slider::PlaceThumb() {
  const float start = static_cast<float>(std::trunc(static_cast<double>(centre_) - half_ + kHalf));
  thumb_ = rect_;
  if (vertical_) {
    thumb_.top = start;
    thumb_.bottom = start + std::trunc(thumbHeight_) - 1.0f;
  } else {
    thumb_.left = start;
    thumb_.right = start + std::trunc(thumbWidth_) - 1.0f;
  }
}

bool Slider::Track(PanePoint point) {
  previousCentre_ = centre_;
  previousThumb_ = thumb_;
  const float p = vertical_ ? point.y : point.x;
  if (p < static_cast<float>(firstCentre_)) {
    centre_ = static_cast<float>(firstCentre_);
  } else if (p > static_cast<float>(lastCentre_)) {
    centre_ = static_cast<float>(lastCentre_);
  } else {
    centre_ = std::trunc(p);
  }
  if (std::fabs(static_cast<double>(centre_) - previousCentre_) > kMoveThreshold) {
    PlaceThumb();
    const double pixels =
        vertical_ ? static_cast<double>(lastCentre_) - centre_ : static_cast<double>(centre_) - firstCentre_;
    // On that same slider a pointer at y = 113 is 81 pixels above the lowest centre, so the value
    // is 81 / 108 = 0.75.
    value_ = static_cast<float>(min_ + pixels * (static_cast<double>(max_) - min_) * step_);
    Broadcast(id_, &value_);
  }
  return true;
}

void Slider::SetValue(float value) {
  const float low = std::min(min_, max_);
  const float high = std::max(min_, max_);
  value_ = std::clamp(value, low, high);
  // previousThumb_ is left alone here, so it still marks the place Refresh has to wipe.
  previousCentre_ = centre_;
  centre_ = CentreForValue(value_);
  if (centre_ != previousCentre_) PlaceThumb();
}

void Slider::SetMax(float max) {
  // value_ and centre_ keep their old numbers until the next SetValue or Track.
  max_ = max;
  scale_ = static_cast<float>(1.0 / (static_cast<double>(max_) - min_));
}

void Slider::SetMin(float min) {
  min_ = min;
  scale_ = static_cast<float>(1.0 / (static_cast<double>(max_) - min_));
}

void Slider::RestoreTrack() {
  if (Canvas* canvas = RootCanvas()) {
    canvas->Blit(previousThumb_, static_cast<int32_t>(previousThumb_.top), static_cast<int32_t>(previousThumb_.left));
  }
}

void Slider::DrawThumb() {
  if (Canvas* canvas = RootCanvas()) {
    canvas->Blit(source_, static_cast<int32_t>(thumb_.top), static_cast<int32_t>(thumb_.left));
  }
  previousThumb_ = thumb_;
}

void Slider::DrawSelf() {
  DrawThumb();
}

void Slider::Refresh() {
  // The old and new places may overlap, so restoring after drawing would cut into the new thumb.
  RestoreTrack();
  DrawSelf();
}

}  // namespace veltrane
