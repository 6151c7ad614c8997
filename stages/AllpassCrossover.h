#pragma once
// AllpassCrossover: the third-order Butterworth crossover both exciters split
// their input with. A first-order allpass (c1) runs beside a second-order
// lattice allpass (c2 inner, c3 outer); the input enters at half level with
// inverted sign, so the sum of the two outputs is the lowpassed input with DC
// gain -1 and their difference the complementary high band. Every
// intermediate is rounded to float as it is stored, so each lane of a step is
// bit for bit the scalar recursion. Owns nothing: the owners keep the states
// in their own loops. Coefficients and states are all held as float, so
// their products are exact and fuse with the sums (LanePair::MulAdd).
#include <cstdint>

#include "stages/LanePair.h"

namespace veltrane {

class AllpassCrossover {
 public:
  struct Coefficients {
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
  };

  // The bilinear design prewarped at `frequency` (held below the highest
  // corner the rate allows). The high-band exciter holds the prewarped value
  // as float before the three formulas, the bass exciter keeps it in double;
  // prewarpAsFloat picks which.
  static Coefficients Design(double frequency, float sampleRate, bool prewarpAsFloat);

  // The scale the input enters with.
  static constexpr double kInputScale = -0.5;

  // The input as it enters, scaled and held as float. The scale is a power
  // of two, so the product is exact but where it underflows, and there the
  // float product rounds as the double form does.
  static FloatPair Input(const FloatPair& x) { return FloatPair::Splat(static_cast<float>(kInputScale)) * x; }

  // One frame in both lanes, from Input(x): s1 is the first-order state, s2
  // and s3 the inner and outer lattice states. The two allpass outputs are
  // held as float, so their sum and difference, the bands, are formed in
  // float (FloatPair) and come back as the double form rounds them.
  static void Step(const FloatPair& input, const LanePair& c1, const LanePair& c2, const LanePair& c3, LanePair& s1,
                   LanePair& s2, LanePair& s3, FloatPair& low, FloatPair& high) {
    const LanePair in = input.Widen();
    const LanePair w1 = LanePair::NegMulAdd(c1, s1, in).RoundedToFloat();
    const FloatPair y1 = LanePair::MulAdd(c1, w1, s1).Narrow();
    s1 = w1;
    const LanePair w3 = LanePair::NegMulAdd(c3, s3, in).RoundedToFloat();
    const FloatPair y2 = LanePair::MulAdd(c3, w3, s3).Narrow();
    // c2 * s2 is ready a frame early; the fused form would put the multiply
    // back on the path from w3.
    const LanePair w2 = (w3 - c2 * s2).RoundedToFloat();
    const LanePair z = LanePair::MulAdd(c2, w2, s2).RoundedToFloat();
    s3 = z;
    s2 = w2;
    low = y1 + y2;
    high = y1 - y2;
  }

  // The plain form of Step for one channel: every intermediate held as
  // float, low and high rounded as stored.
  static void StepPlain(float x, float c1, float c2, float c3, float& s1, float& s2, float& s3, float& low,
                        float& high) {
    const float input = static_cast<float>(kInputScale * x);
    const float w1 = static_cast<float>(input - static_cast<double>(c1) * s1);
    const float y1 = static_cast<float>(static_cast<double>(c1) * w1 + s1);
    s1 = w1;
    const float w3 = static_cast<float>(input - static_cast<double>(c3) * s3);
    const float y2 = static_cast<float>(static_cast<double>(c3) * w3 + s3);
    const float w2 = static_cast<float>(w3 - static_cast<double>(c2) * s2);
    const float z = static_cast<float>(static_cast<double>(c2) * w2 + s2);
    s3 = z;
    s2 = w2;
    low = static_cast<float>(static_cast<double>(y1) + y2);
    high = static_cast<float>(static_cast<double>(y1) - y2);
  }
};

}  // namespace veltrane
