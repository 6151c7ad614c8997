/*
 * Turns a corner frequency into three float allpass coefficients by way of a prewarped tangent.
 */
#include "stages/AllpassCrossover.h"

#include <cmath>

#include "stages/StageConstants.h"

namespace veltrane {

AllpassCrossover::Coefficients AllpassCrossover::Design(double frequency, float sampleRate, bool prewarpAsFloat) {
  // The tangent's argument is formed from pi/fs held as float.
  const float piOverFs = static_cast<float>(stage::kPi / sampleRate);
  // Beyond half the rate the tangent would turn negative.
  const double highest = sampleRate * stage::kHighestCornerPerHz;
  const double warped = std::tan((frequency < highest ? frequency : highest) * piOverFs);
  const double u = prewarpAsFloat ? static_cast<float>(warped) : warped;
  const double u2 = u * u;
  Coefficients c;
  // At a quarter of the rate u is 1, giving c1 = 0, c2 = 0 and c3 = 1/3.
  c.c1 = static_cast<float>((u - 1.0) / (u + 1.0));
  c.c2 = static_cast<float>((2.0 * u2 - 2.0) / (2.0 * (u2 + 1.0)));
  c.c3 = static_cast<float>((u2 - u + 1.0) / (u2 + u + 1.0));
  return c;
}

}  // namespace veltrane
