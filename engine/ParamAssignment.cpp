#include "engine/ParamAssignment.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

// A whole-string decimal number; strtod alone would accept "0.5x" as 0.5.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

std::string ParamAssignment::ValidNames() {
  std::string names;
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (i > 0) names += ", ";
    names += kParamInfo[i].name;
  }
  return names;
}

bool ParamAssignment::Parse(const std::string& text, const std::string& option, ParamAssignment* out,
                            std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = option + ": expected NAME=VALUE, got '" + text + "'";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  const int32_t field = FindParam(name.c_str());
  if (field < 0) {
    *error = option + ": unknown parameter '" + name + "'; valid names: " + ValidNames();
    return false;
  }
  const bool isSwitch = kParamInfo[field].kind == ParamKind::Switch;
  double number = 0.0;
  float stored = 0.0f;
  if (isSwitch && (value == "on" || value == "off")) {
    stored = value == "on" ? 1.0f : 0.0f;
  } else if (ParseNumber(value, &number)) {
    const float clamped = ClampParam(static_cast<float>(number));
    stored = isSwitch ? (clamped != 0.0f ? 1.0f : 0.0f) : clamped;
  } else {
    *error = option + " " + name + ": bad value '" + value + "' (expected a number" +
             (isSwitch ? std::string(", on or off)") : std::string(")"));
    return false;
  }
  out->field = field;
  out->value = stored;
  return true;
}

}  // namespace veltrane
