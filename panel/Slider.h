#pragma once
// Slider: a bitmap thumb that travels along a track, horizontal or vertical
// (whichever way the rectangle is longer; a square one is horizontal). The
// thumb centre stands on whole pixels from the first centre c0 to the last c1,
// H = c1 - c0 + 1 positions across the value range; min sits at the left or
// bottom end. A press anywhere on the track jumps the centre to the pointer,
// a drag beyond an end pins it there, and every move that shifts the centre
// broadcasts the new value. The slider draws nothing while it is dragged: the
// listener answers the broadcast with Refresh, which restores the track where
// the thumb was and draws it where it is.
#include "panel/ValueControl.h"

namespace veltrane {

class Slider : public ValueControl {
 public:
  // `thumbSource` is the thumb image in the skin; `rect` is the whole track.
  Slider(uint32_t id, const PaneRect& rect, const PaneRect& thumbSource, Pane* parent, float value, float min,
         float max);

  // Press, drag and release all follow the pointer the same way.
  bool Press(PanePoint point) override { return Track(point); }
  bool Drag(PanePoint point) override { return Track(point); }
  bool Release(PanePoint point) override { return Track(point); }
  void DrawSelf() override;
  // Moves the thumb (clamped into the range) without drawing or broadcasting.
  void SetValue(float value) override;
  // The thumb keeps its place when the range changes.
  void SetMax(float max) override;
  void SetMin(float min) override;
  void Refresh() override;

  bool IsVertical() const { return vertical_; }
  float Centre() const { return centre_; }
  const PaneRect& ThumbRect() const { return thumb_; }

 protected:
  // Puts the skin's own pixels back where the thumb was last drawn.
  void RestoreTrack();
  // Draws the thumb image at the thumb rectangle and remembers it as drawn.
  void DrawThumb();

 private:
  bool Track(PanePoint point);
  float CentreForValue(float value) const;
  void PlaceThumb();

  bool vertical_;
  float thumbWidth_;
  float thumbHeight_;
  float half_;           // G: half the thumb along the axis, truncated
  int32_t travel_;       // H: positions the centre can take
  int32_t firstCentre_;  // c0
  int32_t lastCentre_;   // c1
  float scale_;          // A = 1 / (max - min)
  float step_;           // 1 / (H - 1): value per pixel of travel, as a fraction of the range
  float centre_ = 0.0f;
  PaneRect thumb_;
  PaneRect previousThumb_;
  float previousCentre_ = 0.0f;
};

}  // namespace veltrane
