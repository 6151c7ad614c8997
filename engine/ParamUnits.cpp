/*
 * Holds the parameter table and the arithmetic that turns a control's value between its user unit,
 * the stored normalised value and the number a stage receives. The row position in the table is
 * the field index, and the functions that take a field read its row for range, default and unit.
 * Values typed by a user go through UnitToNormalised, which clamps and then maps; NormalisedToUnit
 * reverses this for display. StageValue is a separate path, in double, towards the engine. The
 * same rows also yield kParamInfo at compile time and serve the two lookups by text.
 */
#include "engine/ParamUnits.h"

#include <cmath>
#include <cstring>

namespace veltrane {

// Row order is part of the contract: lookups return the row number and the conversions index with
// it, so moving a row changes which field it describes. It must stay constexpr because InfoOf
// reads it during constant evaluation.
constexpr ParamUnitInfo kParamUnits[kParamCount] = {
    // name, label, meaning, unit, range and default in the unit, band (Hz, q), accessor, hidden
    {"bass", "Bass", "bass exciter: added low harmonics", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f, "Bass",
     false},
    {"excite", "Excite", "high-band exciter: added presence", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f,
     "Excite", false},
    {"stereo", "Stereo width", "stereo widener: side boost", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f,
     "Stereo", false},
    {"eqLow", "EQ 400 Hz", "EQ band gain at 400 Hz", ParamUnit::EqDecibel, -10.0f, 10.0f, 0.0f, 400.0f, 1.0f, "EqLow",
     false},
    {"reserved16", "Reserved 16", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f,
     "Reserved16", true},
    {"reserved20", "Reserved 20", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f,
     "Reserved20", true},
    {"eqHigh", "EQ 1000 Hz", "EQ band gain at 1000 Hz", ParamUnit::EqDecibel, -10.0f, 10.0f, 0.0f, 1000.0f, 1.0f,
     "EqHigh", false},
    {"reserved28", "Reserved 28", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f,
     "Reserved28", true},
    {"reserved32", "Reserved 32", "reserved, no effect", ParamUnit::Fraction, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f,
     "Reserved32", true},
    {"reverbFeedback", "Reverb feedback", "reverb decay length", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f,
     "ReverbFeedback", false},
    {"reverbDiffusion", "Reverb diffusion", "reverb density", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f,
     "ReverbDiffusion", false},
    {"reverbMix", "Reverb mix", "reverb level in the mix", ParamUnit::Percent, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f,
     "ReverbMix", false},
    {"limit", "Loudness", "limiter loudness gain", ParamUnit::LoudnessDecibel, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f, "Limit",
     false},
    {"eqOn", "Exciters and EQ on", "exciters and EQ group on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "EqOn",
     false},
    {"reverbOn", "Reverb on", "reverb on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "ReverbOn", false},
    {"limitOn", "Limiter on", "limiter on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "LimitOn", false},
    {"stereoOn", "Widener on", "stereo widener on", ParamUnit::Switch, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "StereoOn", false},
    {"bypass", "Bypass", "bypass the whole effect", ParamUnit::Switch, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, "Bypass", false},
    {"link", "Link", "panel: move both volumes together", ParamUnit::Switch, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, "Link",
     false},
    {"volumeLeft", "Volume left", "output volume, left (or mono)", ParamUnit::VolumeDecibel, -20.0f, 20.0f, 0.0f, 0.0f,
     0.0f, "VolumeLeft", false},
    {"volumeRight", "Volume right", "output volume, right", ParamUnit::VolumeDecibel, -20.0f, 20.0f, 0.0f, 0.0f, 0.0f,
     "VolumeRight", false},
};

namespace {

// The host's mappings, in float (see the header). A level's unit is linear in
// the normalised value over the unit's range, except the volume, whose dB
// are symmetric about 0 and mapped as (x / max + 1) / 2.
constexpr float ToNormalised(const ParamUnitInfo& info, float c) {
  // Does not clamp, so callers bring the value into range first. For eqLow, +5 dB gives (5 + 10) /
  // 20 = 0.75.
  switch (info.unit) {
    case ParamUnit::Percent:
    case ParamUnit::EqDecibel:
    case ParamUnit::LoudnessDecibel:
      return (c - info.minimum) / (info.maximum - info.minimum);
    case ParamUnit::VolumeDecibel:
      // With a maximum of 20, +10 dB gives (0.5 + 1) / 2 = 0.75 and 0 dB lands on 0.5.
      return (c / info.maximum + 1.0f) / 2.0f;
    case ParamUnit::Switch:
      return c > 0.0f ? 1.0f : 0.0f;
    case ParamUnit::Fraction:
      break;
  }
  return c;
}

constexpr float ToUnit(const ParamUnitInfo& info, float n) {
  switch (info.unit) {
    case ParamUnit::Percent:
    case ParamUnit::EqDecibel:
    case ParamUnit::LoudnessDecibel: {
      // A range from 0 adds nothing, which keeps a stored -0 at -0.
      const float scaled = n * (info.maximum - info.minimum);
      return info.minimum == 0.0f ? scaled : scaled + info.minimum;
    }
    case ParamUnit::VolumeDecibel:
      // The inverse of the volume mapping: 0.75 gives (1.5 - 1) * 20 = +10 dB.
      return (n * 2.0f - 1.0f) * info.maximum;
    case ParamUnit::Switch:
      return n != 0.0f ? 1.0f : 0.0f;
    case ParamUnit::Fraction:
      break;
  }
  return n;
}

// The table's default is in the unit, so it is mapped here: 0 dB becomes 0.5 for an EQ band or a
// volume, but 0 for the loudness, whose range starts at 0.
constexpr ParamInfo InfoOf(int32_t field) {
  const ParamUnitInfo& u = kParamUnits[field];
  return ParamInfo{u.name, u.unit == ParamUnit::Switch ? ParamKind::Switch : ParamKind::Level,
                   ToNormalised(u, u.defaultValue)};
}

}  // namespace

// The kinds and the (Default) values, as the parameter block declares them,
// read from the table.
constexpr ParamInfo kParamInfo[kParamCount] = {
    InfoOf(0),  InfoOf(1),  InfoOf(2),  InfoOf(3),  InfoOf(4),  InfoOf(5),  InfoOf(6),
    InfoOf(7),  InfoOf(8),  InfoOf(9),  InfoOf(10), InfoOf(11), InfoOf(12), InfoOf(13),
    InfoOf(14), InfoOf(15), InfoOf(16), InfoOf(17), InfoOf(18), InfoOf(19), InfoOf(20),
};
// An initialiser list shorter than its array still compiles, so a larger kParamCount would
// otherwise leave the added rows without an InfoOf entry.
static_assert(kParamCount == 21, "kParamInfo has a row for every field of the table");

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
  return "";
}

// The field indexes the table unchecked and must be 0 to kParamCount - 1; a -1 from a lookup has
// to be handled before this call.
float ClampToUnitRange(int32_t field, float x) {
  const ParamUnitInfo& info = kParamUnits[field];
  // Has to be tested explicitly: NaN fails both comparisons below and would be returned unchanged.
  if (x != x) return info.defaultValue;  // NaN
  if (x < info.minimum) return info.minimum;
  if (x > info.maximum) return info.maximum;
  return x;
}

float UnitToNormalised(int32_t field, float x) {
  const ParamUnitInfo& info = kParamUnits[field];
  if (info.unit == ParamUnit::Switch) {
    // NaN > 0 is false, so without this test a switch that defaults to on would turn off. The
    // default can be returned unmapped because a switch has the same 0 or 1 in both scales.
    if (x != x) return info.defaultValue;
    return ToNormalised(info, x);
  }
  // Clamping happens in the unit, before the mapping: +14 dB on an EQ band becomes +10 dB and is
  // stored as 1.
  return ClampParam(ToNormalised(info, ClampToUnitRange(field, x)));
}

float NormalisedToUnit(int32_t field, float v) {
  return ToUnit(kParamUnits[field], ClampParam(v));
}

float StageValue(int32_t field, float v) {
  const ParamUnitInfo& info = kParamUnits[field];
  const double x = v;
  switch (info.unit) {
    case ParamUnit::EqDecibel:
      // Widening the maximum first makes the whole expression double, with one rounding at the
      // end: 0.75 gives 0.75 * 20 - 10 = +5 dB.
      return static_cast<float>(x * (static_cast<double>(info.maximum) - info.minimum) + info.minimum);
    case ParamUnit::LoudnessDecibel:
      // 0 gives a threshold of 1 and 1 gives 0.1, which is 20 dB lower.
      return static_cast<float>(std::pow(10.0, -x));
    case ParamUnit::VolumeDecibel:
      // 0.5 gives unity gain, while the ends 0 and 1 give 0.1 and 10, matching the table's -20 and
      // +20 dB.
      return static_cast<float>(std::pow(10.0, 2.0 * x - 1.0));
    case ParamUnit::Percent:
    case ParamUnit::Switch:
    case ParamUnit::Fraction:
      break;
  }
  return v;
}

namespace {

// The field whose row holds `text` in the column `column`, or -1.
int32_t FindRow(const char* text, const char* const ParamUnitInfo::*column) {
  // strcmp must not be given a null pointer, so null counts as not found.
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < kParamCount; ++i) {
    // The member pointer picks the column, so one loop serves both lookups. The match is exact and
    // case-sensitive.
    if (std::strcmp(kParamUnits[i].*column, text) == 0) return i;
  }
  return -1;
}

}  // namespace

// Finds "eqLow" as 3 but not "EqLow", which is the accessor spelling. Hidden rows are found too,
// since the flag is not consulted.
int32_t FindParam(const char* name) {
  return FindRow(name, &ParamUnitInfo::name);
}

int32_t FindParamByAccessor(const char* accessor) {
  return FindRow(accessor, &ParamUnitInfo::accessor);
}

}  // namespace veltrane
