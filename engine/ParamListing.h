#pragma once
// ParamListing: the parameter table as `veltrane --list` prints it, one
// line a parameter: name, what it does, range, default and current value in
// its unit, and the current normalised value. `veltrane-pw get` prints the
// running PipeWire effect's controls in the same lines, so the two read
// alike and a value read from one can be typed into the other.
#include <cstdint>
#include <string>

namespace veltrane {

// The heading line, newline included.
std::string ParamListingHeader();

// The line of `field` holding the normalised value `v`, newline included.
std::string ParamListingRow(int32_t field, float v);

}  // namespace veltrane
