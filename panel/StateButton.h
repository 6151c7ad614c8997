#pragma once
// StateButton: a switch with n states that advances one state per click. Each
// state has a look in the skin (and, optionally, a pressed look); holding the
// button shows the next look, sliding off shows the current one again, and
// only a release inside changes the state and broadcasts it.
#include <array>

#include "panel/ValueControl.h"

namespace veltrane {

class StateButton : public ValueControl {
 public:
  static constexpr int32_t kMaxFrames = 16;

  // `origins` holds the skin top-left corner of each look: n of them, or 2n
  // (state look, pressed look, in turn) when `hasPressedLooks`.
  StateButton(uint32_t id, const PaneRect& rect, Pane* parent, float value, int32_t stateCount, bool hasPressedLooks,
              const PanePoint* origins);

  bool Press(PanePoint point) override;
  bool Drag(PanePoint point) override;
  bool Release(PanePoint point) override;
  void DrawSelf() override;
  // Shows the state's look; never broadcasts.
  void SetValue(float value) override;
  void Refresh() override;

  int32_t State() const { return state_; }
  int32_t Frame() const { return frame_; }
  bool IsPressed() const { return pressed_; }

 private:
  int32_t ClampState(float value) const;
  int32_t RestingFrame() const { return hasPressedLooks_ ? 2 * state_ : state_; }
  void ShowFrame(int32_t frame);

  int32_t frame_ = 0;
  int32_t state_ = 0;
  int32_t stateCount_;
  int32_t frameCount_;
  bool pressed_ = false;
  bool hasPressedLooks_;
  std::array<PanePoint, kMaxFrames> origins_ = {};
};

}  // namespace veltrane
