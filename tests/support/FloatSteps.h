#pragma once
// Distance between two floats counted in representable values, so a test can
// accept a printed eight-digit figure "to one float step" and no more.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace veltrane {
namespace test {

// Maps a float onto a line of integers on which neighbouring floats are
// neighbouring integers (with -0 and +0 on the same point).
inline int64_t FloatOrdinal(float v) {
  int32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? -static_cast<int64_t>(bits & 0x7fffffff) : static_cast<int64_t>(bits);
}

inline int64_t FloatSteps(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<int64_t>::max();
  const int64_t d = FloatOrdinal(a) - FloatOrdinal(b);
  return d < 0 ? -d : d;
}

}  // namespace test
}  // namespace veltrane
