#pragma once
// The panel's bindings: which parameter each widget drives, with its place,
// skin image and values taken from the one geometry table (PanelGeometry.h).
// The page's behaviour creates the widgets from these tables and reads and
// sends the parameters through them, so a widget's place and its parameter
// are each written down once. Portable: the property page maps the fields to
// the filter's setters (EffectSetters.h), the plugin's window to its ports.
#include <cstdint>

#include "engine/ParamBlock.h"
#include "panel/PaneGeometry.h"
#include "panel/PanelGeometry.h"
#include "panel/WidgetId.h"

namespace veltrane {
namespace layout {

// The whole page, covered by the root pane; its source is the skin's
// background, the same rectangle.
constexpr PaneRect kPage = PaneRect::FromOrigin(0, 0, 499, 233);
constexpr int32_t kSkinBitmapId = 111;

// Images in the skin's column from x = 501. Every labelled slider shows the
// same thumb.
constexpr PaneRect kLabelledThumb = panel::Find(widget::kBass).Source();
constexpr PaneRect kVolumeLeftThumb = panel::Find(widget::kVolumeLeft).Source();
constexpr PaneRect kVolumeRightThumb = panel::Find(widget::kVolumeRight).Source();

// Every slider and switch runs over 0..1.
constexpr float kMin = 0.0f;
constexpr float kMax = 1.0f;

// What a labelled slider prints, with one decimal: its parameter in percent,
// or in the parameter's own unit over the parameter table's range (the EQ
// bands' gain in dB).
enum class SliderText : int32_t { Percent, InUnit };

struct LevelSlider {
  uint32_t id;
  ParamField field;
  SliderText text;
  PaneRect rect = panel::Find(id).Rect();
  float initial = panel::Find(id).initial;
  float defaultValue = panel::Find(id).reset;  // what a right-click returns it to
};

// In creation order. SlVL and SlVR are created between the eighth and the
// ninth (kVolumesBefore), which keeps the children's order, the order of hit
// testing and drawing, the same as the page's reading order.
constexpr LevelSlider kLevelSliders[] = {
    {widget::kBass, kBass, SliderText::Percent},
    {widget::kEqLow, kEqLow, SliderText::InUnit},
    {widget::kEqHigh, kEqHigh, SliderText::InUnit},
    {widget::kExcite, kExcite, SliderText::Percent},
    {widget::kReverbFeedback, kReverbFeedback, SliderText::Percent},
    {widget::kReverbDiffusion, kReverbDiffusion, SliderText::Percent},
    {widget::kReverbMix, kReverbMix, SliderText::Percent},
    {widget::kStereo, kStereo, SliderText::Percent},
    {widget::kLimit, kLimit, SliderText::Percent},
};
constexpr int32_t kLevelSliderCount = sizeof(kLevelSliders) / sizeof(kLevelSliders[0]);
constexpr int32_t kVolumesBefore = 8;

// The two output volumes: plain sliders with their own thumbs, no text and
// no default.
constexpr PaneRect kVolumeLeftRect = panel::Find(widget::kVolumeLeft).Rect();
constexpr PaneRect kVolumeRightRect = panel::Find(widget::kVolumeRight).Rect();
constexpr float kVolumeLeftStart = panel::Find(widget::kVolumeLeft).initial;
constexpr float kVolumeRightStart = panel::Find(widget::kVolumeRight).initial;

// Two-state switches; looks[0] is off, looks[1] on, each the button's size.
struct Switch {
  uint32_t id;
  ParamField field;
  PaneRect rect = panel::Find(id).Rect();
  float initial = panel::Find(id).initial;
  PanePoint looks[2] = {panel::Find(id).Look(0), panel::Find(id).Look(1)};
};
constexpr int32_t kSwitchStates = 2;

constexpr Switch kSwitches[] = {
    {widget::kEqOn, kEqOn},       {widget::kReverbOn, kReverbOn}, {widget::kStereoOn, kStereoOn},
    {widget::kLimitOn, kLimitOn}, {widget::kBypass, kBypass},     {widget::kLink, kLink},
};
constexpr int32_t kSwitchCount = sizeof(kSwitches) / sizeof(kSwitches[0]);
constexpr int32_t kLinkSwitch = 5;
static_assert(kSwitches[kLinkSwitch].id == widget::kLink, "the link switch");

// The two output meters of the volume group.
constexpr PaneRect kMeterLeftRect = panel::Find(widget::kMeterLeft).Rect();
constexpr PaneRect kMeterRightRect = panel::Find(widget::kMeterRight).Rect();

}  // namespace layout
}  // namespace veltrane
