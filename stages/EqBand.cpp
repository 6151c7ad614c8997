#include "stages/EqBand.h"

namespace veltrane {

namespace {
constexpr double kStepWeightNew = 0.03125;
constexpr double kStepWeightOld = 0.96875;
constexpr int32_t kStepPeriod = 44;
}  // namespace

EqBand::EqBand(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate),
      bytesPerSample_(bytesPerSample),
      channels_(channels),
      fs_(static_cast<float>(sampleRate)) {
  Reinit();
  Reset();
}

void EqBand::SetGain(float gainDb) {
  gain_ = gainDb;
  Redesign();
}

void EqBand::SetFrequency(float frequencyHz) {
  frequency_ = frequencyHz;
  Redesign();
}

void EqBand::SetQ(float q) {
  q_ = q;
  Redesign();
}

// The bandwidth term is 1/(2q) fed through sinh in the design, which makes
// q = 1 a little wider than the textbook 1/(2q) alpha.
void EqBand::Redesign() {
  core_.Design(BiquadCore::Shape::Peaking, frequency_, 1.0 / (2.0 * q_), gain_);
}

void EqBand::Reinit() {
  core_.SetRate(fs_);
  stepWeightNew_ = kStepWeightNew;
  stepWeightOld_ = kStepWeightOld;
  stepPeriod_ = kStepPeriod;
  countdown_ = 0;
}

void EqBand::Reset() {
  Redesign();
  core_.Snap();
  core_.Clear();
  countdown_ = 0;
}

// State in the loop: `current` are the coefficients the filter runs on, gliding
// toward `target` by one 1/32 step whenever the countdown expires (the old
// count is 0 or less, then it reloads with 44, so steps fall on the first
// frame after Reset and every 45th frame after). One countdown serves both
// channels so they always share coefficients; each channel keeps its own
// two-input, two-output history. Samples enter the recurrence as exact doubles
// and only the output is rounded to float, so the recursion itself never
// loses precision.
void EqBand::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  BiquadCore::Coefficients current = core_.Current();
  const BiquadCore::Coefficients target = core_.Target();
  BiquadCore::History left = core_.ChannelHistory(0);
  BiquadCore::History right = core_.ChannelHistory(1);
  int32_t countdown = countdown_;
  const double weightNew = stepWeightNew_;
  const double weightOld = stepWeightOld_;
  const int32_t period = stepPeriod_;

  if (channels == 1) {
    for (int32_t i = 0; i < frames; ++i) {
      if (countdown-- <= 0) {
        BiquadCore::Step(current, target, weightNew, weightOld);
        BiquadCore::ClearDecayed(left);
        countdown = period;
      }
      out[i] = static_cast<float>(BiquadCore::Filter(current, left, in[i]));
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      if (countdown-- <= 0) {
        BiquadCore::Step(current, target, weightNew, weightOld);
        BiquadCore::ClearDecayed(left);
        BiquadCore::ClearDecayed(right);
        countdown = period;
      }
      out[2 * i] = static_cast<float>(BiquadCore::Filter(current, left, in[2 * i]));
      out[2 * i + 1] = static_cast<float>(BiquadCore::Filter(current, right, in[2 * i + 1]));
    }
  }

  core_.SetCurrent(current);
  core_.SetChannelHistory(0, left);
  core_.SetChannelHistory(1, right);
  countdown_ = countdown;
}

}  // namespace veltrane
