#pragma once
// The magnitude response of a biquad's coefficients at an angular frequency
// w (radians per sample), for tests that check a designed filter's shape.
#include <complex>

#include "stages/BiquadCore.h"

namespace veltrane {
namespace test {

inline double Magnitude(const BiquadCore::Coefficients& c, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

}  // namespace test
}  // namespace veltrane
