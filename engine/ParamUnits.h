#pragma once
// ParamUnits: every parameter in the unit a user reads it in (percent, dB,
// on/off), with what it does in a few words, its range and default in that
// unit, and the exact mapping to and from the normalised 0..1 value the engine
// stores. The command-line tool, the graph host and the plugin ports all read
// this one table, so "+5 dB" means the same normalised value everywhere.
//
// The mappings are computed in float, after clamping to the unit's range,
// because a host port hands us a float and the stored value is a float: doing
// the arithmetic in double would round some values differently than a plain
// float host computing "(x + 10) / 20" itself.
#include <cstdint>

#include "engine/ParamBlock.h"

namespace veltrane {

enum class ParamUnit : int32_t {
  Fraction,         // the normalised value itself (only the reserved fields)
  Percent,          // 0..100 %          -> x / 100
  EqDecibel,        // -10..+10 dB       -> (x + 10) / 20
  LoudnessDecibel,  // 0..+20 dB         -> x / 20 (the limiter's threshold is 10^-v)
  VolumeDecibel,    // -20..+20 dB       -> (x / 20 + 1) / 2 (the gain is 10^(2v - 1))
  Switch,           // on above 0, off at 0 or below -> 1 or 0
};

struct ParamUnitInfo {
  const char* name;     // the same name as kParamInfo, as users type it
  const char* meaning;  // a few words for listings and port labels
  ParamUnit unit;
  float minimum;  // range and default in the unit
  float maximum;
  float defaultValue;
  bool hidden;  // kept for old scripts and stored records, but does nothing
};

extern const ParamUnitInfo kParamUnits[kParamCount];

// "%", "dB" or "" (switches and the plain fraction).
const char* UnitSymbol(ParamUnit unit);

// The value `x`, in the field's unit, clamped into the unit's range, as the
// normalised value to store. NaN is the field's default: a host that hands a
// NaN to a control must not end up with an arbitrary end of the range.
float UnitToNormalised(int32_t field, float x);

// The normalised value `v` (clamped into 0..1 first) in the field's unit.
float NormalisedToUnit(int32_t field, float v);

// `x` clamped into the field's range in its unit (NaN: the default).
float ClampToUnitRange(int32_t field, float x);

}  // namespace veltrane
