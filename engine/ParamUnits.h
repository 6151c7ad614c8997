#pragma once
// ParamUnits: the parameter table. One row per field of the ParamBlock holds
// every fact about that control: its name as users type it, its label and
// what it does in a few words, the unit a user reads it in (percent, dB,
// on/off) with its range and default in that unit, the band it names (the
// EQ bands' centre and q, as the engine sets them), and its accessor on the
// control interface (put_<accessor>, get_<accessor>). The kinds and defaults
// of kParamInfo, the engine's mapping into stage settings, the command-line
// tool's --set and --list, the graph host's setters and the plugin's ports
// all come from it; the tests hold the plugin's Turtle files and the guide's
// tables against it.
//
// Two mappings go with the units, both written once below. The host's:
// to and from the normalised value in float, after clamping to the unit's
// range, because a host port hands us a float and the stored value is a
// float: doing the arithmetic in double would round some values differently
// than a plain float host computing "(x + 10) / 20" itself. The engine's
// (StageValue): what a stage is handed for a normalised value, evaluated in
// double and rounded to float where it is stored.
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
  const char* name;     // as users type it; also the plugin's port symbol
  const char* label;    // a short title: the plugin's port name
  const char* meaning;  // a few words for listings
  ParamUnit unit;
  float minimum;  // range and default in the unit
  float maximum;
  float defaultValue;
  float bandHz;          // the centre of the band the control sets, 0 for none
  float bandQ;           // and its q
  const char* accessor;  // put_<accessor> and get_<accessor> on the control interface
  bool hidden;           // kept for old scripts and stored records, but does nothing
};

extern const ParamUnitInfo kParamUnits[kParamCount];

// The field whose control-interface accessor is `accessor`, or -1.
int32_t FindParamByAccessor(const char* accessor);

// What the engine hands the field's consumer for the normalised value `v`
// (already clamped): the value itself for the percentages, switches and
// reserved fields; the EQ bands' gain in dB, v * 20 - 10; the limiter's
// threshold 10^(-v); an output gain 10^(2v - 1). Each in double, rounded to
// float.
float StageValue(int32_t field, float v);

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
