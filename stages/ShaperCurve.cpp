#include "stages/ShaperCurve.h"

#include <array>

namespace veltrane {

namespace {

constexpr int32_t kDegree = 9;

// Coefficients a0..a9 of the curve, lowest power first. The small negative a0
// and the a2 term cancel at the two entries around x = 0, so those entries
// come out as exact negatives and silence maps to exactly 0.
constexpr double kCoefficients[kDegree + 1] = {
    -8.853838901e-07, 3.129410215, 3.709942268,  -13.32535133, -13.47869652,
    31.30194406,      18.47737392, -33.38657361, -8.490383797, 12.98584548,
};

std::array<float, ShaperCurve::kSize> BuildTable() {
  std::array<float, ShaperCurve::kSize> table{};
  for (int32_t i = ShaperCurve::kFirstComputed; i <= ShaperCurve::kLastComputed; ++i) {
    const double x = (i - static_cast<double>(ShaperCurve::kScale)) / ShaperCurve::kScale;
    table[i] = static_cast<float>(ShaperCurve::Polynomial(x));
  }
  for (int32_t i = 0; i < ShaperCurve::kFirstComputed; ++i) table[i] = table[ShaperCurve::kFirstComputed];
  for (int32_t i = ShaperCurve::kLastComputed + 1; i < ShaperCurve::kSize; ++i) {
    table[i] = table[ShaperCurve::kLastComputed];
  }
  return table;
}

}  // namespace

double ShaperCurve::Polynomial(double x) {
  double sum = 0.0;
  double power = 1.0;
  for (int32_t k = 0; k <= kDegree; ++k) {
    sum += kCoefficients[k] * power;
    power *= x;
  }
  return sum;
}

const float* ShaperCurve::Table() {
  // A function-local static is initialised exactly once, even when several
  // threads ask for it at the same time.
  static const std::array<float, kSize> table = BuildTable();
  return table.data();
}

}  // namespace veltrane
