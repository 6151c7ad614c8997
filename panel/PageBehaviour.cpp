/*
 * Builds the panel's widgets and carries values between them and the host. User changes arrive in
 * OnMessage as a widget id with a pointer to a float and go out through SendLevel or SendSwitch;
 * host values come in through ReadFromHost, ShowParams and ShowParam. Tick feeds the meters. The
 * root pane owns the widgets, while the pointers kept here are only borrowed and may be null, so
 * each use checks them. The widget arrays run parallel to the layout tables, one index serving
 * both.
 */
#include "panel/PageBehaviour.h"

#include <cstdio>
#include <new>

#include "engine/ParamUnits.h"
#include "panel/Canvas.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/PageHost.h"
#include "panel/Pane.h"
#include "panel/Slider.h"
#include "panel/StateButton.h"

namespace veltrane {

namespace {

// Reduces a parameter to the two switch values: 0.5 becomes 1.0.
float SwitchValue(float value) {
  return value != 0.0f ? 1.0f : 0.0f;
}

}  // namespace

// Only a count of exactly 1 gives the mono panel.
PageBehaviour::PageBehaviour(int32_t channels) : stereo_(channels != 1) {}

// The mono panel leaves out the stereo level and switch, the right volume, the link switch and the
// right meter; their pointers stay null.
bool PageBehaviour::Builds(uint32_t id) const {
  if (stereo_) return true;
  return id != widget::kStereo && id != widget::kStereoOn && id != widget::kVolumeRight && id != widget::kLink &&
         id != widget::kMeterRight;
}
PageBehaviour::~PageBehaviour() {
  DestroyPanel();
}

bool PageBehaviour::CreatePanel(Canvas* canvas) {
  DestroyPanel();
  root_.reset(new (std::nothrow) Pane(widget::kRoot, layout::kPage, layout::kPage, nullptr));
  if (!root_) {
    // The canvas is handed over by the call, so it is deleted even on failure and the caller must
    // not use it afterwards.
    delete canvas;
    return false;
  }
  // Without a canvas nothing shows, but the widgets still work.
  if (canvas != nullptr) root_->SetCanvas(canvas);
  BuildControls();
  root_->Draw();
  return true;
}

void PageBehaviour::BuildControls() {
  Pane* root = root_.get();
  using namespace layout;

  // Widgets join the root as they are built and the root owns them; a widget
  // that cannot be allocated is simply missing, and every use of the
  // pointers checks for that.
  auto makeLevel = [&](int32_t index) {
    const LevelSlider& b = kLevelSliders[index];
    if (!Builds(b.id)) return;
    levels_[index] =
        new (std::nothrow) LabelledSlider(b.id, b.rect, kLabelledThumb, root, b.initial, kMin, kMax, b.defaultValue);
  };
  // The volume sliders are not in the level table; they are built between its first kVolumesBefore
  // entries and the rest, which fixes the order in which children join the root.
  for (int32_t i = 0; i < kVolumesBefore; ++i) makeLevel(i);
  volumeLeft_ = new (std::nothrow)
      Slider(widget::kVolumeLeft, kVolumeLeftRect, kVolumeLeftThumb, root, kVolumeLeftStart, kMin, kMax);
  if (Builds(widget::kVolumeRight)) {
    volumeRight_ = new (std::nothrow)
        Slider(widget::kVolumeRight, kVolumeRightRect, kVolumeRightThumb, root, kVolumeRightStart, kMin, kMax);
  }
  for (int32_t i = kVolumesBefore; i < kLevelSliderCount; ++i) makeLevel(i);
  for (LabelledSlider* slider : levels_) {
    if (slider != nullptr) slider->AddListener(this);
  }
  if (volumeLeft_ != nullptr) volumeLeft_->AddListener(this);
  if (volumeRight_ != nullptr) volumeRight_->AddListener(this);

  for (int32_t i = 0; i < kSwitchCount; ++i) {
    const Switch& s = kSwitches[i];
    if (!Builds(s.id)) continue;
    switches_[i] = new (std::nothrow) StateButton(s.id, s.rect, root, s.initial, kSwitchStates, false, s.looks);
  }
  for (StateButton* button : switches_) {
    if (button != nullptr) button->AddListener(this);
  }

  // The meters only show; nobody listens to them.
  meterLeft_ = new (std::nothrow) LedMeter(widget::kMeterLeft, kMeterLeftRect, root);
  if (Builds(widget::kMeterRight))
    meterRight_ = new (std::nothrow) LedMeter(widget::kMeterRight, kMeterRightRect, root);
}

void PageBehaviour::ForgetWidgets() {
  for (LabelledSlider*& slider : levels_) slider = nullptr;
  for (StateButton*& button : switches_) button = nullptr;
  volumeLeft_ = volumeRight_ = nullptr;
  meterLeft_ = meterRight_ = nullptr;
}

void PageBehaviour::DestroyPanel() {
  // The pointers are cleared before the root deletes the widgets, so a message arriving during the
  // teardown finds null rather than a dying widget.
  ForgetWidgets();
  root_.reset();
}

namespace {
constexpr double kPercentPerUnit = 100.0;
}  // namespace

// Stores the text without painting it. A value of 0.25 reads "25.0" as a percentage; in a unit
// running from -20 to 0 it reads "-15.0", from 0.25 * 20 - 20.
void PageBehaviour::SetLevelText(LabelledSlider* slider, const layout::LevelSlider& binding, float value) {
  char text[LabelledSlider::kMaxTextLength + 1];
  const double v = value;
  double shown = v * kPercentPerUnit;
  if (binding.text == layout::SliderText::InUnit) {
    const ParamUnitInfo& unit = kParamUnits[binding.field];
    shown = v * (static_cast<double>(unit.maximum) - unit.minimum) + unit.minimum;
  }
  snprintf(text, sizeof text, "%.1f", shown);
  slider->SetText(text);
}

void PageBehaviour::ReadFromHost() {
  // Without a host the widgets keep the values they have.
  if (host_ == nullptr) return;
  ParamBlock params;
  host_->ReadParams(&params);
  ShowParams(params);
}

// Sliders are not refreshed here, so a Draw has to follow for their new positions and texts to
// show. ShowParam, by contrast, refreshes the one slider it changes.
void PageBehaviour::ShowParams(const ParamBlock& params) {
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    if (levels_[i] == nullptr) continue;
    const float value = params[layout::kLevelSliders[i].field];
    levels_[i]->SetValue(value);
    SetLevelText(levels_[i], layout::kLevelSliders[i], value);
  }
  if (volumeLeft_ != nullptr) volumeLeft_->SetValue(params[kVolumeLeft]);
  if (volumeRight_ != nullptr) volumeRight_->SetValue(params[kVolumeRight]);
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    if (switches_[i] == nullptr) continue;
    switches_[i]->SetValue(SwitchValue(params[layout::kSwitches[i].field]));
  }
  // A mono panel ignores the link parameter; otherwise moving the left volume would also send a
  // right one.
  linked_ = stereo_ && params[kLink] != 0.0f;
}

void PageBehaviour::ShowParam(ParamField field, float value) {
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    if (layout::kLevelSliders[i].field != field) continue;
    if (levels_[i] != nullptr) {
      levels_[i]->SetValue(value);
      SetLevelText(levels_[i], layout::kLevelSliders[i], value);
      levels_[i]->Refresh();
    }
    return;
  }
  if (field == kVolumeLeft || field == kVolumeRight) {
    Slider* slider = field == kVolumeLeft ? volumeLeft_ : volumeRight_;
    if (slider != nullptr) {
      slider->SetValue(value);
      slider->Refresh();
    }
    return;
  }
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    if (layout::kSwitches[i].field != field) continue;
    // The link state is followed even if its button could not be allocated.
    if (i == layout::kLinkSwitch) linked_ = stereo_ && value != 0.0f;
    if (switches_[i] != nullptr) switches_[i]->SetValue(SwitchValue(value));  // repaints itself
    return;
  }
}

void PageBehaviour::Draw() {
  if (root_) root_->Draw();
}

void PageBehaviour::Tick() {
  // With no host the meters are fed silence, so they fall and their peak marks still expire.
  float left = 0.0f;
  float right = 0.0f;
  if (host_ != nullptr) host_->ReadLevels(&left, &right);
  ShowLevels(left, right);
}

void PageBehaviour::ShowLevels(float left, float right) {
  if (meterLeft_ != nullptr) meterLeft_->SetValue(left);
  if (meterRight_ != nullptr) meterRight_->SetValue(right);
}

bool PageBehaviour::MouseDown(PanePoint point) {
  return root_ && root_->MouseDown(point);
}
bool PageBehaviour::MouseMove(PanePoint point) {
  return root_ && root_->MouseMove(point);
}
bool PageBehaviour::MouseUp(PanePoint point) {
  return root_ && root_->MouseUp(point);
}
void PageBehaviour::RightClick(PanePoint point) {
  if (root_) root_->RightClick(point);
}

void PageBehaviour::OnMessage(uint32_t code, void* data) {
  // Bded carries the dying widget, not a value: never read it as a float.
  if (code == kBroadcasterDeadCode || data == nullptr) return;
  const float value = *static_cast<const float*>(data);

  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    const layout::LevelSlider& binding = layout::kLevelSliders[i];
    if (code != binding.id) continue;
    if (host_ != nullptr) host_->SendLevel(binding.field, value);
    if (levels_[i] != nullptr) {
      SetLevelText(levels_[i], binding, value);
      levels_[i]->Refresh();
    }
    return;
  }

  // Linking copies the value and keeps no offset: moving left to 0.7 sends 0.7 for left, then 0.7
  // for right. The host gets the second level even if the other slider is missing.
  if (code == widget::kVolumeLeft || code == widget::kVolumeRight) {
    const bool left = code == widget::kVolumeLeft;
    Slider* moved = left ? volumeLeft_ : volumeRight_;
    Slider* other = left ? volumeRight_ : volumeLeft_;
    if (host_ != nullptr) host_->SendLevel(left ? kVolumeLeft : kVolumeRight, value);
    if (moved != nullptr) moved->Refresh();
    if (linked_) {
      if (host_ != nullptr) host_->SendLevel(left ? kVolumeRight : kVolumeLeft, value);
      if (other != nullptr) {
        // The other slider is set directly and not broadcast from here, since its level has
        // already been sent.
        other->SetValue(value);
        other->Refresh();
      }
    }
    return;
  }

  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    const layout::Switch& binding = layout::kSwitches[i];
    if (code != binding.id) continue;
    // Turning the link on changes neither volume; it takes effect at the next volume move.
    if (i == layout::kLinkSwitch) linked_ = value != 0.0f;
    if (host_ != nullptr) host_->SendSwitch(binding.field, value != 0.0f);
    return;
  }
}

}  // namespace veltrane
