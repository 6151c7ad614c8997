/*
 * Formats the heading and the parameter rows with matching column widths, taking range and value
 * texts from ParamAssignment.
 */
#include "engine/ParamListing.h"

#include <cstdio>

#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {

std::string ParamListingHeader() {
  char line[160];
  std::snprintf(line, sizeof line, "%-16s %-36s %-12s %-8s %s\n", "name", "what it does", "range", "default",
                "current (normalised)");
  return line;
}

std::string ParamListingRow(int32_t field, float v) {
  const ParamUnitInfo& info = kParamUnits[field];
  char normalised[32];
  // Six digits are for reading: 0.123456789 shows as 0.123457, while FormatValue seeks text that
  // parses back exactly.
  std::snprintf(normalised, sizeof normalised, "%.6g", static_cast<double>(v));
  char line[256];
  // The widths are minimums, so a longer text pushes the later columns right.
  std::snprintf(line, sizeof line, "%-16s %-36s %-12s %-8s %s (%s)\n", info.name, info.meaning,
                ParamAssignment::FormatRange(field).c_str(),
                ParamAssignment::FormatValue(field, kParamInfo[field].defaultValue).c_str(),
                ParamAssignment::FormatValue(field, v).c_str(), normalised);
  return line;
}

}  // namespace veltrane
