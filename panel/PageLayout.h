#pragma once
// The panel's bindings: which parameter and setter of the filter each widget
// drives, with its place, skin image and values taken from the one geometry
// table (PanelGeometry.h). BuildControls creates the widgets from these
// tables and the page reads and sends the parameters through them, so a
// widget's place and its parameter are each written down once.
#include <windows.h>

#include <cstdint>

#include "engine/ParamBlock.h"
#include "filter/IEffectControl.h"
#include "panel/PaneGeometry.h"
#include "panel/PanelGeometry.h"
#include "panel/WidgetId.h"

namespace veltrane {
namespace layout {

using LevelSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(float);
using SwitchSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(BYTE);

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
constexpr float kSliderStart = panel::Find(widget::kBass).initial;

// A labelled slider shows its parameter as value * textScale + textOffset
// with one decimal: a percentage, or the EQ bands' gain in dB.
struct LevelSlider {
  uint32_t id;
  ParamField field;
  LevelSetter put;
  double textScale;
  double textOffset;
  PaneRect rect = panel::Find(id).Rect();
  float defaultValue = panel::Find(id).reset;  // what a right-click returns it to
};

constexpr double kPercent = 100.0;
constexpr double kEqRangeDb = 20.0;
constexpr double kEqOffsetDb = -10.0;

// In creation order. SlVL and SlVR are created between the eighth and the
// ninth (kVolumesBefore), which keeps the children's order, the order of hit
// testing and drawing, the same as the page's reading order.
constexpr LevelSlider kLevelSliders[] = {
    {widget::kBass, kBass, &IEffectControl::put_Bass, kPercent, 0.0},
    {widget::kEqLow, kEqLow, &IEffectControl::put_EqLow, kEqRangeDb, kEqOffsetDb},
    {widget::kEqHigh, kEqHigh, &IEffectControl::put_EqHigh, kEqRangeDb, kEqOffsetDb},
    {widget::kExcite, kExcite, &IEffectControl::put_Excite, kPercent, 0.0},
    {widget::kReverbFeedback, kReverbFeedback, &IEffectControl::put_ReverbFeedback, kPercent, 0.0},
    {widget::kReverbDiffusion, kReverbDiffusion, &IEffectControl::put_ReverbDiffusion, kPercent, 0.0},
    {widget::kReverbMix, kReverbMix, &IEffectControl::put_ReverbMix, kPercent, 0.0},
    {widget::kStereo, kStereo, &IEffectControl::put_Stereo, kPercent, 0.0},
    {widget::kLimit, kLimit, &IEffectControl::put_Limit, kPercent, 0.0},
};
constexpr int32_t kLevelSliderCount = sizeof(kLevelSliders) / sizeof(kLevelSliders[0]);
constexpr int32_t kVolumesBefore = 8;

// The two output volumes: plain sliders with their own thumbs, no text and
// no default.
constexpr PaneRect kVolumeLeftRect = panel::Find(widget::kVolumeLeft).Rect();
constexpr PaneRect kVolumeRightRect = panel::Find(widget::kVolumeRight).Rect();

// Two-state switches; looks[0] is off, looks[1] on, each the button's size.
struct Switch {
  uint32_t id;
  ParamField field;
  SwitchSetter put;
  PaneRect rect = panel::Find(id).Rect();
  float initial = panel::Find(id).initial;
  PanePoint looks[2] = {panel::Find(id).Look(0), panel::Find(id).Look(1)};
};
constexpr int32_t kSwitchStates = 2;

constexpr Switch kSwitches[] = {
    {widget::kEqOn, kEqOn, &IEffectControl::put_EqOn},
    {widget::kReverbOn, kReverbOn, &IEffectControl::put_ReverbOn},
    {widget::kStereoOn, kStereoOn, &IEffectControl::put_StereoOn},
    {widget::kLimitOn, kLimitOn, &IEffectControl::put_LimitOn},
    {widget::kBypass, kBypass, &IEffectControl::put_Bypass},
    {widget::kLink, kLink, &IEffectControl::put_Link},
};
constexpr int32_t kSwitchCount = sizeof(kSwitches) / sizeof(kSwitches[0]);
constexpr int32_t kLinkSwitch = 5;
static_assert(kSwitches[kLinkSwitch].id == widget::kLink, "the link switch");

// The two output meters of the volume group.
constexpr PaneRect kMeterLeftRect = panel::Find(widget::kMeterLeft).Rect();
constexpr PaneRect kMeterRightRect = panel::Find(widget::kMeterRight).Rect();

}  // namespace layout
}  // namespace veltrane
