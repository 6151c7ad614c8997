#pragma once
// ParamAssignment: one "NAME=VALUE" setting as users type it on a command line
// (the `veltrane` tool and the graph host both take `--set NAME=VALUE`) or
// write it in a text preset. NAME is a field name of the parameter table.
// VALUE is either
//   - the value in the parameter's own unit, with the unit written: "60%",
//     "+5dB", "6 dB" (ParamUnits holds the units, ranges and exact mappings);
//   - a plain number, the normalised 0..1 value scripts have always passed;
//   - for a switch: on, off, 1 or 0 (any other number: non-zero is on).
// Out of range values are clamped, as every parameter write is, and the
// clamp is reported as a warning that names the range; a unit the parameter
// does not take is refused with the units it does take. Both programs share
// this parser so that they accept the same settings and word their refusals
// alike.
#include <cstdint>
#include <string>

namespace veltrane {

class ParamAssignment {
 public:
  int32_t field = -1;   // index into the parameter table
  float value = 0.0f;   // the normalised value to store (0 or 1 for a switch)
  std::string warning;  // set when the value was clamped into its range

  // Parses `text`; on failure returns false and sets `error` to a one-line
  // message that starts with `option` (for example "--set") and, for an
  // unknown name, lists every valid name.
  static bool Parse(const std::string& text, const std::string& option, ParamAssignment* out, std::string* error);

  // Parses the VALUE part for `field` alone (the preset reader splits lines
  // itself). `where` starts the messages ("--set bass", "preset.txt:3: bass").
  static bool ParseValue(int32_t field, const std::string& valueText, const std::string& where, ParamAssignment* out,
                         std::string* error);

  // The normalised value `v` as text in the field's unit ("60 %", "+5 dB",
  // "on"), in the fewest digits that parse back to exactly `v`; a value no
  // unit text reproduces exactly is written as the plain normalised number.
  static std::string FormatValue(int32_t field, float v);

  // The field's range in its unit, for listings: "0..100 %", "-10..+10 dB",
  // "on/off".
  static std::string FormatRange(int32_t field);

  // The names users are offered (the reserved fields are left out: they are
  // still accepted, but do nothing), in table order, separated by ", ".
  static std::string ValidNames();
};

}  // namespace veltrane
