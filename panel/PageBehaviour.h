#pragma once
// PageBehaviour: the control panel's behaviour, whatever shows it. It owns
// the root pane (which owns the canvas and the nineteen widgets), turns every
// change the person makes into a send to its PageHost at once, shows the
// host's parameters and meter levels, and keeps the volume link. Its faces
// only translate: the property page its window messages and the filter's
// control face, the plugin's window its X11 events and ports. Without a host
// the widgets still move and label themselves, nothing is sent and the
// meters show level 0.
#include <cstdint>
#include <memory>

#include "engine/ParamBlock.h"
#include "panel/Listener.h"
#include "panel/PageLayout.h"
#include "panel/PaneGeometry.h"

namespace veltrane {

class Canvas;
class LabelledSlider;
class LedMeter;
class PageHost;
class Pane;
class Slider;
class StateButton;

class PageBehaviour : public Listener {
 public:
  // `channels` 1: the mono face -- one volume, one meter, no widener and no
  // volume link, those widgets are not built.
  explicit PageBehaviour(int32_t channels = 2);
  ~PageBehaviour() override;
  PageBehaviour(const PageBehaviour&) = delete;
  PageBehaviour& operator=(const PageBehaviour&) = delete;

  // The host the page sends to and reads from; null: none.
  void SetHost(PageHost* host) { host_ = host; }
  PageHost* Host() const { return host_; }

  // Builds the root pane with `canvas` (taken over; may be null), creates
  // the widgets and draws them. False, with the canvas deleted, when the
  // root cannot be created.
  bool CreatePanel(Canvas* canvas);
  // Deletes the root, and with it every widget and the canvas.
  void DestroyPanel();
  bool HasPanel() const { return root_ != nullptr; }

  // Reads every parameter from the host into the widgets (nothing without a
  // host); draws nothing.
  void ReadFromHost();
  // Sets every widget from `params` and takes the volume link from it;
  // draws nothing.
  void ShowParams(const ParamBlock& params);
  // One parameter changed elsewhere: its widget moves, relabels and repaints.
  void ShowParam(ParamField field, float value);
  // A full repaint of the panel.
  void Draw();

  // The meter feed: the host's levels, or 0 without a host.
  void Tick();
  void ShowLevels(float left, float right);

  // The mouse, in page pixels. MouseDown's result says whether the face
  // should hold the pointer until the release, MouseUp's whether to let it go.
  bool MouseDown(PanePoint point);
  bool MouseMove(PanePoint point);
  bool MouseUp(PanePoint point);
  void RightClick(PanePoint point);

  // A widget's change, sent on to the host.
  void OnMessage(uint32_t code, void* data) override;

  // The widgets, for the faces and the tests; null while there is no panel.
  Pane* Root() const { return root_.get(); }
  LabelledSlider* Level(int32_t index) const { return levels_[index]; }
  Slider* VolumeLeft() const { return volumeLeft_; }
  Slider* VolumeRight() const { return volumeRight_; }
  StateButton* SwitchAt(int32_t index) const { return switches_[index]; }
  LedMeter* MeterLeft() const { return meterLeft_; }
  LedMeter* MeterRight() const { return meterRight_; }
  bool Linked() const { return linked_; }

  // The text a labelled slider shows for a value of its parameter.
  static void SetLevelText(LabelledSlider* slider, const layout::LevelSlider& binding, float value);

 private:
  void BuildControls();
  void ForgetWidgets();

  // Whether the widget with `id` is part of this face.
  bool Builds(uint32_t id) const;

  bool stereo_;
  PageHost* host_ = nullptr;
  std::unique_ptr<Pane> root_;
  // Non-owning: the root owns every widget.
  LabelledSlider* levels_[layout::kLevelSliderCount] = {};
  Slider* volumeLeft_ = nullptr;
  Slider* volumeRight_ = nullptr;
  StateButton* switches_[layout::kSwitchCount] = {};
  LedMeter* meterLeft_ = nullptr;
  LedMeter* meterRight_ = nullptr;
  bool linked_ = false;  // the volume link as last read or clicked
};

}  // namespace veltrane
