#pragma once
// The numbers several stages share, each once, with what it means. A value
// that only one stage uses stays in that stage's source beside its use.
#include <cstdint>

namespace veltrane {
namespace stage {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The highest corner or crossover any stage designs, as a fraction of the
// sample rate: just below half the rate, where a prewarped bilinear design
// would leave the unit circle (an allpass or biquad there blows up to
// infinity and NaN). Only rates far below the audio ones ever reach it.
constexpr double kHighestCornerPerHz = 0.46031;

// Glides: a stage's running values close 1/32 of the distance to their
// targets on the first frame after a reset and then every 45th frame (the
// countdown reloads with 44 and steps when it has run out), so a new setting
// slides in over a few thousand frames instead of clicking.
constexpr double kGlideWeightNew = 0.03125;
constexpr double kGlideWeightOld = 0.96875;
constexpr int32_t kGlidePeriod = 44;

// The glide's clock, one call a frame: true on the frames a glide steps (the
// countdown had run out), and the countdown reloaded with `period` then.
inline bool GlideDue(int32_t& countdown, int32_t period) {
  if (countdown-- > 0) return false;
  countdown = period;
  return true;
}

// The look-ahead block limiters' release: the envelope falls by this many
// time constants over the release time.
constexpr double kReleaseTimeConstants = 2.2;

constexpr double kMsToSeconds = 0.001;
constexpr double kDbToExponent = 0.05;  // 10^(dB/20)

}  // namespace stage
}  // namespace veltrane
