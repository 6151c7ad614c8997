#pragma once
// Which setter of the filter's control face sends each parameter the panel
// drives: the property page's side of the layout's bindings.
#include <windows.h>

#include "engine/ParamBlock.h"
#include "filter/IEffectControl.h"

namespace veltrane {
namespace layout {

using LevelSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(float);
using SwitchSetter = HRESULT (STDMETHODCALLTYPE IEffectControl::*)(BYTE);

// The setter of a level parameter, or null for a field that is not one.
inline LevelSetter LevelSetterFor(ParamField field) {
  switch (field) {
    case kBass:
      return &IEffectControl::put_Bass;
    case kExcite:
      return &IEffectControl::put_Excite;
    case kStereo:
      return &IEffectControl::put_Stereo;
    case kEqLow:
      return &IEffectControl::put_EqLow;
    case kEqHigh:
      return &IEffectControl::put_EqHigh;
    case kReverbFeedback:
      return &IEffectControl::put_ReverbFeedback;
    case kReverbDiffusion:
      return &IEffectControl::put_ReverbDiffusion;
    case kReverbMix:
      return &IEffectControl::put_ReverbMix;
    case kLimit:
      return &IEffectControl::put_Limit;
    case kVolumeLeft:
      return &IEffectControl::put_VolumeLeft;
    case kVolumeRight:
      return &IEffectControl::put_VolumeRight;
    default:
      return nullptr;
  }
}

// The setter of a switch, or null for a field that is not one.
inline SwitchSetter SwitchSetterFor(ParamField field) {
  switch (field) {
    case kEqOn:
      return &IEffectControl::put_EqOn;
    case kReverbOn:
      return &IEffectControl::put_ReverbOn;
    case kStereoOn:
      return &IEffectControl::put_StereoOn;
    case kLimitOn:
      return &IEffectControl::put_LimitOn;
    case kBypass:
      return &IEffectControl::put_Bypass;
    case kLink:
      return &IEffectControl::put_Link;
    default:
      return nullptr;
  }
}

}  // namespace layout
}  // namespace veltrane
