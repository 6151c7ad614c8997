// The page's widgets, created from the layout tables. Kept apart from the
// page's behaviour so the panel's make-up reads as one list.
#include <new>

#include "panel/EffectPropertyPage.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/Pane.h"
#include "panel/Slider.h"
#include "panel/StateButton.h"

namespace veltrane {

void EffectPropertyPage::BuildControls() {
  Pane* root = root_.get();
  if (root == nullptr) return;
  using namespace layout;

  // Widgets join the root as they are built and the root owns them; a widget
  // that cannot be allocated is simply missing, and every use of the
  // pointers below checks for that.
  auto makeLevel = [&](int32_t index) {
    const LevelSlider& b = kLevelSliders[index];
    levels_[index] =
        new (std::nothrow) LabelledSlider(b.id, b.rect, kLabelledThumb, root, kSliderStart, kMin, kMax, b.defaultValue);
  };
  for (int32_t i = 0; i < kVolumesBefore; ++i) makeLevel(i);
  volumeLeft_ =
      new (std::nothrow) Slider(widget::kVolumeLeft, kVolumeLeftRect, kVolumeLeftThumb, root, kSliderStart, kMin, kMax);
  volumeRight_ = new (std::nothrow)
      Slider(widget::kVolumeRight, kVolumeRightRect, kVolumeRightThumb, root, kSliderStart, kMin, kMax);
  for (int32_t i = kVolumesBefore; i < kLevelSliderCount; ++i) makeLevel(i);
  for (LabelledSlider* slider : levels_) {
    if (slider != nullptr) slider->AddListener(this);
  }
  if (volumeLeft_ != nullptr) volumeLeft_->AddListener(this);
  if (volumeRight_ != nullptr) volumeRight_->AddListener(this);

  for (int32_t i = 0; i < kSwitchCount; ++i) {
    const Switch& s = kSwitches[i];
    switches_[i] = new (std::nothrow) StateButton(s.id, s.rect, root, s.initial, kSwitchStates, false, s.looks);
  }
  for (StateButton* button : switches_) {
    if (button != nullptr) button->AddListener(this);
  }

  // The meters only show; nobody listens to them.
  meterLeft_ = new (std::nothrow) LedMeter(widget::kMeterLeft, kMeterLeftRect, root);
  meterRight_ = new (std::nothrow) LedMeter(widget::kMeterRight, kMeterRightRect, root);
}

}  // namespace veltrane
