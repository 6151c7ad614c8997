#pragma once
// ParamAssignment: one "NAME=VALUE" setting as users type it on a command line
// (the `veltrane` tool and the graph host both take `--set NAME=VALUE`). NAME
// is a field name of the parameter table; VALUE is a number, clamped into
// 0..1 the way every parameter write is, or on/off for a switch. A switch
// stores exactly 0 or 1, so any non-zero number turns it on. Both programs
// share this parser so that they accept the same settings and word their
// refusals alike.
#include <cstdint>
#include <string>

namespace veltrane {

class ParamAssignment {
 public:
  int32_t field = -1;  // index into the parameter table
  float value = 0.0f;  // already clamped (and 0 or 1 for a switch)

  // Parses `text`; on failure returns false and sets `error` to a one-line
  // message that starts with `option` (for example "--set") and, for an
  // unknown name, lists every valid name.
  static bool Parse(const std::string& text, const std::string& option, ParamAssignment* out, std::string* error);

  // Every field name in table order, separated by ", ".
  static std::string ValidNames();
};

}  // namespace veltrane
