/*
 * Turns pointer events into state changes and skin copies. Press and Drag only move frame_ one
 * look forward or back around the cycle; a Release inside advances state_, copies it to value_ and
 * ends in a broadcast. ShowFrame turns frame_ into the skin rectangle source_ that DrawSelf blits,
 * so a new look appears only after both have run, in that order.
 */
#include "panel/StateButton.h"

#include <algorithm>

#include "panel/Canvas.h"

namespace veltrane {

StateButton::StateButton(uint32_t id, const PaneRect& rect, Pane* parent, float value, int32_t stateCount,
                         bool hasPressedLooks, const PanePoint* origins)
    : ValueControl(id, rect, rect, parent, value, 0.0f, static_cast<float>(stateCount - 1)),
      stateCount_(std::clamp(stateCount, 1, hasPressedLooks ? kMaxFrames / 2 : kMaxFrames)),
      frameCount_(hasPressedLooks ? 2 * stateCount_ : stateCount_),
      hasPressedLooks_(hasPressedLooks) {
  // Reads frameCount_ entries, so the caller's array must hold that many; with pressed looks that
  // is at most 8 states and 16 origins.
  if (origins != nullptr) std::copy(origins, origins + frameCount_, origins_.begin());
  state_ = ClampState(value);
  ShowFrame(RestingFrame());
}

int32_t StateButton::ClampState(float value) const {
  // Compare as float first: truncating a huge or NaN value to int is undefined.
  if (!(value >= 0.0f)) return 0;
  if (value >= static_cast<float>(stateCount_ - 1)) return stateCount_ - 1;
  return static_cast<int32_t>(value);
}

void StateButton::ShowFrame(int32_t frame) {
  frame_ = frame;
  const PanePoint& origin = origins_[frame_];
  source_ = PaneRect{origin.y, origin.x, origin.y + static_cast<float>(height_) - 1.0f,
                     origin.x + static_cast<float>(width_) - 1.0f};
}

bool StateButton::Press(PanePoint) {
  pressed_ = true;
  // With 3 states and no pressed looks, state 2 wraps to frame 0 while held; with pressed looks it
  // goes from frame 4 to 5.
  ShowFrame((frame_ + 1) % frameCount_);
  DrawSelf();
  return true;
}

bool StateButton::Drag(PanePoint point) {
  const bool inside = Contains(point);
  if (pressed_ && !inside) {
    pressed_ = false;
    // Adding frameCount_ first keeps the remainder from going negative at frame 0.
    ShowFrame((frame_ + frameCount_ - 1) % frameCount_);
    DrawSelf();
  } else if (!pressed_ && inside) {
    pressed_ = true;
    ShowFrame((frame_ + 1) % frameCount_);
    DrawSelf();
  }
  return true;
}

bool StateButton::Release(PanePoint point) {
  if (Contains(point)) {
    state_ = (state_ + 1) % stateCount_;
    value_ = static_cast<float>(state_);
    ShowFrame(RestingFrame());
    DrawSelf();
    Broadcast(id_, &value_);
  }
  return true;
}

void StateButton::DrawSelf() {
  if (Canvas* canvas = RootCanvas()) canvas->Blit(source_, top_, left_);
}

void StateButton::Refresh() {
  DrawSelf();
}

void StateButton::SetValue(float value) {
  value_ = value;
  state_ = ClampState(value);
  ShowFrame(RestingFrame());
  DrawSelf();
}

}  // namespace veltrane
