#include "engine/ParamAssignment.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {

namespace {

// Enough significant digits for any float to survive the trip through text.
constexpr int32_t kFloatDigits = 9;
// Fixed-point places tried before the general form: the units' ranges are
// small, so a float there needs at most this many.
constexpr int32_t kMaxDecimals = 10;

// Compares the stored bytes because == would treat 0.0 and -0.0 as equal, and FormatValue promises
// an exact round trip.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The lengths are compared first, so "dBx" cannot match on its prefix. The casts matter because
// tolower is undefined for a negative char.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Only values above zero get the plus sign: zero prints as "0", and a negative number brings its
// own sign.
std::string Number(double v, int32_t digits, bool plusSign) {
  char text[48];
  std::snprintf(text, sizeof text, plusSign && v > 0.0 ? "%+.*g" : "%.*g", digits, v);
  return text;
}

// Fixed point with `decimals` places, trailing zeros dropped: "60", "-2.5".
std::string Fixed(double v, int32_t decimals, bool plusSign) {
  char text[64];
  std::snprintf(text, sizeof text, plusSign && v > 0.0 ? "%+.*f" : "%.*f", decimals, v);
  std::string s = text;
  // Without a point the zeros are significant, and stripping them would turn "60" into "6". With
  // one, "60.00" shrinks to "60.", where the point stops the loop, and then to "60".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Units whose range runs to both sides of zero, so a gain is written "+5" rather than "5".
// Loudness starts at 0 and needs no sign.
bool SignedUnit(ParamUnit unit) {
  return unit == ParamUnit::EqDecibel || unit == ParamUnit::VolumeDecibel;
}

// The value in its unit as users read it: "60 %", "+5 dB"; `decimals` < 0
// gives the general form with all a float's digits.
std::string InUnit(int32_t field, double x, int32_t decimals) {
  const ParamUnit unit = kParamUnits[field].unit;
  std::string text = decimals < 0 ? Number(x, kFloatDigits, SignedUnit(unit)) : Fixed(x, decimals, SignedUnit(unit));
  const char* symbol = UnitSymbol(unit);
  if (*symbol != '\0') text += std::string(" ") + symbol;
  return text;
}

// What a field takes, for refusals.
std::string Accepted(int32_t field) {
  const std::string range = " (" + ParamAssignment::FormatRange(field) + "), or the normalised 0..1";
  switch (kParamUnits[field].unit) {
    case ParamUnit::Percent:
      return "a percentage like 60%" + range;
    case ParamUnit::EqDecibel:
      return "a gain like +5dB" + range;
    case ParamUnit::LoudnessDecibel:
      return "a gain like 6dB" + range;
    case ParamUnit::VolumeDecibel:
      return "a volume like -3dB" + range;
    case ParamUnit::Switch:
      return "on, off, 1 or 0";
    case ParamUnit::Fraction:
      break;
  }
  return "a number 0..1";
}

}  // namespace

std::string ParamAssignment::ValidNames() {
  std::string names;
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (kParamUnits[i].hidden) continue;
    if (!names.empty()) names += ", ";
    names += kParamInfo[i].name;
  }
  return names;
}

std::string ParamAssignment::FormatRange(int32_t field) {
  const ParamUnitInfo& info = kParamUnits[field];
  if (info.unit == ParamUnit::Switch) return "on/off";
  const bool plus = SignedUnit(info.unit);
  // Only the maximum may take a plus sign, which gives "-10..+10 dB" for an EQ band.
  std::string text = Number(info.minimum, kFloatDigits, false) + ".." + Number(info.maximum, kFloatDigits, plus);
  const char* symbol = UnitSymbol(info.unit);
  if (*symbol != '\0') text += std::string(" ") + symbol;
  return text;
}

// The field must be a valid table index, since it is used unchecked here as in FormatRange and
// ParseValue.
std::string ParamAssignment::FormatValue(int32_t field, float v) {
  const ParamUnitInfo& info = kParamUnits[field];
  if (info.unit == ParamUnit::Switch) return v != 0.0f ? "on" : "off";
  // The shortest text in the unit that reads back as exactly this value; the
  // unit mappings are not one-to-one on floats, so some values have none.
  const double x = NormalisedToUnit(field, v);
  // Tries zero to nine decimal places in turn, so the first text that survives the round trip is
  // also the shortest. The last pass, at ten, switches to the general form with nine significant
  // digits.
  for (int32_t decimals = 0; decimals <= kMaxDecimals; ++decimals) {
    const std::string text = InUnit(field, x, decimals < kMaxDecimals ? decimals : -1);
    ParamAssignment back;
    std::string ignored;
    if (ParseValue(field, text, "", &back, &ignored) && SameBits(back.value, v)) return text;
  }
  return Number(v, kFloatDigits, false);
}

namespace {

// A plain number: the normalised value, as scripts have always written it.
// Sets what to store and, when it was clamped, the warning.
void FromNormalised(int32_t field, double number, const std::string& where, float* stored, std::string* warning) {
  const ParamUnitInfo& info = kParamUnits[field];
  const bool isSwitch = info.unit == ParamUnit::Switch;
  const float plain = static_cast<float>(number);
  *stored = ClampParam(plain);
  if (plain < 0.0f || plain > 1.0f) {
    *warning = where + ": " + Number(number, 6, false) + " is outside 0..1; clamped to " +
               Number(*stored, kFloatDigits, false);
    if (!isSwitch && info.unit != ParamUnit::Fraction) {
      *warning += std::string(" (a plain number is the normalised value; with the unit: ") +
                  Number(number, 6, SignedUnit(info.unit)) + UnitSymbol(info.unit) + ")";
    }
  }
  if (isSwitch) *stored = *stored != 0.0f ? 1.0f : 0.0f;
}

// A number with the unit written after it: the unit must be the field's.
// Sets what to store and, when it was clamped, the warning; false with the
// error when the unit does not fit, `refused` for a unit that is none.
bool FromUnit(int32_t field, double number, const std::string& unitText, const std::string& where, float* stored,
              std::string* warning, std::string* error, bool* refused) {
  const ParamUnitInfo& info = kParamUnits[field];
  const bool percent = unitText == "%";
  const bool decibel = EqualsIgnoringCase(unitText, "dB");
  if (!percent && !decibel) {
    *refused = true;
    return false;
  }
  const char* given = percent ? "%" : "dB";
  if (std::strcmp(given, UnitSymbol(info.unit)) != 0) {
    *error = where + ": " + std::string(given) + " does not fit " + info.name + "; it takes " + Accepted(field);
    return false;
  }
  const float x = static_cast<float>(number);
  *stored = UnitToNormalised(field, x);
  if (x < info.minimum || x > info.maximum) {
    *warning = where + ": " + InUnit(field, number, -1) + " is outside " + ParamAssignment::FormatRange(field) +
               "; clamped to " + InUnit(field, ClampToUnitRange(field, x), -1);
  }
  return true;
}

}  // namespace

bool ParamAssignment::ParseValue(int32_t field, const std::string& value, const std::string& where,
                                 ParamAssignment* out, std::string* error) {
  const bool isSwitch = kParamUnits[field].unit == ParamUnit::Switch;
  auto refuse = [&]() {
    *error = where + ": bad value '" + value + "' (expected " + Accepted(field) + ")";
    return false;
  };
  if (value == "on" || value == "off") {
    if (!isSwitch) return refuse();
    out->field = field;
    out->value = value == "on" ? 1.0f : 0.0f;
    out->warning.clear();
    return true;
  }

  // A number, then optionally blanks and a unit. strtod alone would accept
  // "0.5x" as 0.5, so whatever follows the number must be a known unit.
  if (value.empty() || std::isspace(static_cast<unsigned char>(value[0]))) return refuse();
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (end == value.c_str()) return refuse();
  // "nan" is a number to strtod but no value at all: clamping would make it
  // the bottom of the range (or switch a group off), which nobody meant.
  if (std::isnan(number)) return refuse();
  std::string unitText(end);
  while (!unitText.empty() && (unitText[0] == ' ' || unitText[0] == '\t')) unitText.erase(0, 1);

  std::string warning;
  float stored = 0.0f;
  if (unitText.empty()) {
    FromNormalised(field, number, where, &stored, &warning);
  } else {
    bool refused = false;
    if (!FromUnit(field, number, unitText, where, &stored, &warning, error, &refused))
      return refused ? refuse() : false;
  }
  out->field = field;
  out->value = stored;
  out->warning = warning;
  return true;
}

bool ParamAssignment::Parse(const std::string& text, const std::string& option, ParamAssignment* out,
                            std::string* error) {
  // Splits at the first equals sign, so any later one belongs to the value. Blanks are not
  // trimmed: "bass =1" looks up "bass " and fails as an unknown name.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = option + ": expected NAME=VALUE, got '" + text + "'";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const int32_t field = FindParam(name.c_str());
  if (field < 0) {
    *error = option + ": unknown parameter '" + name + "'; valid names: " + ValidNames();
    return false;
  }
  ParamAssignment parsed;
  if (!ParseValue(field, text.substr(eq + 1), option + " " + name, &parsed, error)) return false;
  *out = parsed;
  return true;
}

}  // namespace veltrane
