#pragma once
// The panel's layout and bindings: where each widget stands, what it shows in
// the skin, the value it starts with, and which parameter and setter of the
// filter it drives. BuildControls creates the widgets from these tables and
// the page reads and sends the parameters through them, so a widget's place
// and its parameter are written down once.
#include <windows.h>

#include <cstdint>

#include "engine/ParamBlock.h"
#include "filter/IEffectControl.h"
#include "panel/PaneGeometry.h"
#include "panel/WidgetId.h"

namespace veltrane {
namespace layout {

using LevelSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(float);
using SwitchSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(BYTE);

// The whole page, covered by the root pane; its source is the skin's
// background, the same rectangle.
constexpr PaneRect kPage = PaneRect::FromOrigin(0, 0, 499, 233);
constexpr int32_t kSkinBitmapId = 111;

// Images in the skin's column from x = 501.
constexpr PaneRect kLabelledThumb = PaneRect::FromOrigin(501, 210, 45, 20);
constexpr PaneRect kVolumeLeftThumb = PaneRect::FromOrigin(501, 182, 23, 13);
constexpr PaneRect kVolumeRightThumb = PaneRect::FromOrigin(501, 196, 23, 13);

// Every slider and switch runs over 0..1.
constexpr float kMin = 0.0f;
constexpr float kMax = 1.0f;
constexpr float kSliderStart = 0.5f;

// A labelled slider shows its parameter as value * textScale + textOffset
// with one decimal: a percentage, or the EQ bands' gain in dB.
struct LevelSlider {
  uint32_t id;
  PaneRect rect;
  float defaultValue;  // what a right-click returns it to
  ParamField field;
  LevelSetter put;
  double textScale;
  double textOffset;
};

constexpr double kPercent = 100.0;
constexpr double kEqRangeDb = 20.0;
constexpr double kEqOffsetDb = -10.0;

// In creation order. SlVL and SlVR are created between the eighth and the
// ninth (kVolumesBefore), which keeps the children's order, the order of hit
// testing and drawing, the same as the page's reading order.
constexpr LevelSlider kLevelSliders[] = {
    {widget::kBass, PaneRect::FromOrigin(20, 83, 45, 121), 0.0f, kBass, &IEffectControl::put_Bass, kPercent, 0.0},
    {widget::kEqLow, PaneRect::FromOrigin(70, 83, 45, 121), 0.5f, kEqLow, &IEffectControl::put_EqLow, kEqRangeDb,
     kEqOffsetDb},
    {widget::kEqHigh, PaneRect::FromOrigin(120, 83, 45, 121), 0.5f, kEqHigh, &IEffectControl::put_EqHigh, kEqRangeDb,
     kEqOffsetDb},
    {widget::kExcite, PaneRect::FromOrigin(170, 83, 45, 121), 0.0f, kExcite, &IEffectControl::put_Excite, kPercent,
     0.0},
    {widget::kReverbFeedback, PaneRect::FromOrigin(234, 106, 119, 20), 0.0f, kReverbFeedback,
     &IEffectControl::put_ReverbFeedback, kPercent, 0.0},
    {widget::kReverbDiffusion, PaneRect::FromOrigin(234, 77, 119, 20), 0.0f, kReverbDiffusion,
     &IEffectControl::put_ReverbDiffusion, kPercent, 0.0},
    {widget::kReverbMix, PaneRect::FromOrigin(234, 135, 119, 20), 0.0f, kReverbMix, &IEffectControl::put_ReverbMix,
     kPercent, 0.0},
    {widget::kStereo, PaneRect::FromOrigin(234, 186, 119, 20), 0.0f, kStereo, &IEffectControl::put_Stereo, kPercent,
     0.0},
    {widget::kLimit, PaneRect::FromOrigin(362, 83, 45, 121), 0.0f, kLimit, &IEffectControl::put_Limit, kPercent, 0.0},
};
constexpr int32_t kLevelSliderCount = sizeof(kLevelSliders) / sizeof(kLevelSliders[0]);
constexpr int32_t kVolumesBefore = 8;

// The two output volumes: plain sliders with their own thumbs, no text and
// no default.
constexpr PaneRect kVolumeLeftRect = PaneRect::FromOrigin(426, 80, 23, 121);
constexpr PaneRect kVolumeRightRect = PaneRect::FromOrigin(450, 80, 23, 121);

// Two-state switches; looks[0] is off, looks[1] on, each the button's size.
struct Switch {
  uint32_t id;
  PaneRect rect;
  float initial;
  PanePoint looks[2];
  ParamField field;
  SwitchSetter put;
};
constexpr int32_t kSwitchStates = 2;

constexpr Switch kSwitches[] = {
    {widget::kEqOn,
     PaneRect::FromOrigin(75, 68, 79, 13),
     1.0f,
     {{501, 0}, {501, 13}},
     kEqOn,
     &IEffectControl::put_EqOn},
    {widget::kReverbOn,
     PaneRect::FromOrigin(268, 64, 52, 13),
     1.0f,
     {{501, 26}, {501, 39}},
     kReverbOn,
     &IEffectControl::put_ReverbOn},
    {widget::kStereoOn,
     PaneRect::FromOrigin(268, 173, 52, 13),
     1.0f,
     {{501, 52}, {501, 65}},
     kStereoOn,
     &IEffectControl::put_StereoOn},
    {widget::kLimitOn,
     PaneRect::FromOrigin(365, 64, 39, 13),
     1.0f,
     {{501, 78}, {501, 91}},
     kLimitOn,
     &IEffectControl::put_LimitOn},
    {widget::kBypass,
     PaneRect::FromOrigin(137, 39, 61, 13),
     0.0f,
     {{501, 104}, {501, 117}},
     kBypass,
     &IEffectControl::put_Bypass},
    {widget::kLink,
     PaneRect::FromOrigin(429, 203, 53, 13),
     0.0f,
     {{501, 130}, {501, 143}},
     kLink,
     &IEffectControl::put_Link},
};
constexpr int32_t kSwitchCount = sizeof(kSwitches) / sizeof(kSwitches[0]);
constexpr int32_t kLinkSwitch = 5;
static_assert(kSwitches[kLinkSwitch].id == widget::kLink, "the link switch");

// The two output meters of the volume group.
constexpr PaneRect kMeterLeftRect = PaneRect::FromOrigin(419, 81, 7, 119);
constexpr PaneRect kMeterRightRect = PaneRect::FromOrigin(473, 81, 7, 119);

}  // namespace layout
}  // namespace veltrane
