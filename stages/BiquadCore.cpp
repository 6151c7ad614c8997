/*
 * Turns a frequency, a bandwidth term and a gain into target coefficients for a second-order
 * filter section. SetRate must run before Design: until then the Nyquist limit is 0 and clamps any
 * positive frequency to 0.
 */
#include "stages/BiquadCore.h"

#include <cmath>

#include "stages/StageConstants.h"

namespace veltrane {

namespace {
// A = 10^(gain / 40): the peaking design splits the gain between the
// numerator and the denominator.
constexpr double kDbToAmplitudeExponent = 0.025;
}  // namespace

void BiquadCore::SetRate(float fs) {
  fs_ = fs;
  nyquist_ = fs * 0.5f;
  twoPiOverFs_ = static_cast<float>(stage::kTwoPi / fs);
}

void BiquadCore::Design(Shape shape, double f, double h, double gainDb) {
  shape_ = shape;
  if (f > nyquist_) f = nyquist_;
  w0_ = f * twoPiOverFs_;
  sinW0_ = std::sin(w0_);
  cosW0_ = std::cos(w0_);
  alpha_ = sinW0_ * std::sinh(h);
  if (shape == Shape::Peaking) {
    // The centre gain is a_ squared: 6 dB gives a_ = 1.41, so about 2.0.
    a_ = std::pow(10.0, gainDb * kDbToAmplitudeExponent);
    const double a0inv = 1.0 / (1.0 + alpha_ / a_);
    target_.b0 = (1.0 + alpha_ * a_) * a0inv;
    target_.b1 = -2.0 * cosW0_ * a0inv;
    target_.b2 = (1.0 - alpha_ * a_) * a0inv;
    target_.a1 = -2.0 * cosW0_ * a0inv;
    target_.a2 = (1.0 - alpha_ / a_) * a0inv;
  } else {
    const double a0inv = 1.0 / (1.0 + alpha_);
    // b1 is exactly -2 * b0 and b2 equals b0, so constant input cancels; gainDb is ignored here.
    target_.b0 = (1.0 + cosW0_) * a0inv * 0.5;
    target_.b1 = -(1.0 + cosW0_) * a0inv;
    target_.b2 = target_.b0;
    target_.a1 = -2.0 * cosW0_ * a0inv;
    target_.a2 = (1.0 - alpha_) * a0inv;
  }
}

void BiquadCore::Clear() {
  // Coefficients stay; only the channels' past samples go.
  for (History& h : history_) h = History{};
}

}  // namespace veltrane
