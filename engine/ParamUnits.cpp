/*
 * Converts a parameter between the unit a user reads and the normalised float that is stored, with
 * one table row per field. UnitToNormalised clamps in the unit, then scales, while
 * NormalisedToUnit clamps the normalised value, then applies the inverse formula. Both choose the
 * formula by the row's unit, and the formulas repeat the table's ranges as constants, so a changed
 * range must be changed in all three places.
 */
#include "engine/ParamUnits.h"

namespace veltrane {

// Rows are looked up by field number, so their order must follow the fields of the parameter
// block.
const ParamUnitInfo kParamUnits[kParamCount] = {
    {"bass", "bass exciter: added low harmonics", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"excite", "high-band exciter: added presence", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"stereo", "stereo widener: side boost", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"eqLow", "EQ band gain at 400 Hz", ParamUnit::EqDecibel, -10.0f, 10.0f, 0.0f, false},
    {"reserved16", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, true},
    {"reserved20", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, true},
    {"eqHigh", "EQ band gain at 1000 Hz", ParamUnit::EqDecibel, -10.0f, 10.0f, 0.0f, false},
    {"reserved28", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, true},
    {"reserved32", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, true},
    {"reverbFeedback", "reverb decay length", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"reverbDiffusion", "reverb density", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"reverbMix", "reverb level in the mix", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, false},
    {"limit", "limiter loudness gain", ParamUnit::LoudnessDecibel, 0.0f, 20.0f, 0.0f, false},
    {"eqOn", "exciters and EQ group on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, false},
    {"reverbOn", "reverb on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, false},
    {"limitOn", "limiter on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, false},
    {"stereoOn", "stereo widener on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, false},
    {"bypass", "bypass the whole effect", ParamUnit::Switch, 0.0f, 1.0f, 0.0f, false},
    {"link", "panel: move both volumes together", ParamUnit::Switch, 0.0f, 1.0f, 0.0f, false},
    {"volumeLeft", "output volume, left (or mono)", ParamUnit::VolumeDecibel, -20.0f, 20.0f, 0.0f, false},
    {"volumeRight", "output volume, right", ParamUnit::VolumeDecibel, -20.0f, 20.0f, 0.0f, false},
};

const char* UnitSymbol(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::Percent:
      return "%";
    case ParamUnit::EqDecibel:
    case ParamUnit::LoudnessDecibel:
    case ParamUnit::VolumeDecibel:
      return "dB";
    case ParamUnit::Fraction:
    case ParamUnit::Switch:
      break;
  }
  // Reached for a fraction or a switch, so the caller gets an empty string to append, not null.
  return "";
}

// The field is used as an index unchecked, so it must lie in 0..kParamCount-1.
float ClampToUnitRange(int32_t field, float x) {
  const ParamUnitInfo& info = kParamUnits[field];
  // NaN fails both comparisons below and would otherwise be returned unchanged.
  if (x != x) return info.defaultValue;  // NaN
  if (x < info.minimum) return info.minimum;
  if (x > info.maximum) return info.maximum;
  return x;
}

float UnitToNormalised(int32_t field, float x) {
  const ParamUnitInfo& info = kParamUnits[field];
  // Switches are decided before any clamping, so 0.3 becomes 1 and -2 becomes 0. NaN needs its own
  // test, since it would compare as off even where the default is on.
  if (info.unit == ParamUnit::Switch) {
    if (x != x) return info.defaultValue;
    return x > 0.0f ? 1.0f : 0.0f;
  }
  const float c = ClampToUnitRange(field, x);
  float v = c;
  switch (info.unit) {
    case ParamUnit::Percent:
      v = c / 100.0f;
      break;
    case ParamUnit::EqDecibel:
      // For example, +5 dB gives 15 / 20 = 0.75.
      v = (c + 10.0f) / 20.0f;
      break;
    case ParamUnit::LoudnessDecibel:
      v = c / 20.0f;
      break;
    case ParamUnit::VolumeDecibel:
      // For example, +10 dB gives (0.5 + 1) / 2 = 0.75, and 0 dB lands on 0.5.
      v = (c / 20.0f + 1.0f) / 2.0f;
      break;
    case ParamUnit::Fraction:
    case ParamUnit::Switch:
      break;
  }
  return ClampParam(v);
}

float NormalisedToUnit(int32_t field, float v) {
  const float n = ClampParam(v);
  switch (kParamUnits[field].unit) {
    case ParamUnit::Percent:
      return n * 100.0f;
    case ParamUnit::EqDecibel:
      return n * 20.0f - 10.0f;
    case ParamUnit::LoudnessDecibel:
      return n * 20.0f;
    case ParamUnit::VolumeDecibel:
      // Undoes the volume mapping step by step: 0.75 gives 0.5 * 20 = 10 dB.
      return (n * 2.0f - 1.0f) * 20.0f;
    case ParamUnit::Switch:
      // A stored switch value between 0 and 1, such as 0.3, reads as on.
      return n != 0.0f ? 1.0f : 0.0f;
    case ParamUnit::Fraction:
      break;
  }
  return n;
}

}  // namespace veltrane
