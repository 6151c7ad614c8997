#include "stages/EqBand.h"

#include "stages/LanePair.h"

namespace veltrane {

EqBand::EqBand(int32_t sampleRate, int32_t /*bytesPerSample*/, int32_t channels)
    : channels_(channels), fs_(static_cast<float>(sampleRate)) {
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
  stepWeightNew_ = stage::kGlideWeightNew;
  stepWeightOld_ = stage::kGlideWeightOld;
  stepPeriod_ = stage::kGlidePeriod;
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
      if (stage::GlideDue(countdown, period)) {
        BiquadCore::Step(current, target, weightNew, weightOld);
        BiquadCore::ClearDecayed(left);
      }
      out[i] = static_cast<float>(BiquadCore::Filter(current, left, in[i]));
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      if (stage::GlideDue(countdown, period)) {
        BiquadCore::Step(current, target, weightNew, weightOld);
        BiquadCore::ClearDecayed(left);
        BiquadCore::ClearDecayed(right);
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

struct EqBand::LoopState {
  BiquadCore::Coefficients current;
  BiquadCore::Coefficients target;
  BiquadCore::History left;
  BiquadCore::History right;
  int32_t countdown;
  double weightNew;
  double weightOld;
  int32_t period;

  // Once a frame: on the frames the glide is due, moves the coefficients one
  // step and says so.
  bool Glide() {
    if (!stage::GlideDue(countdown, period)) return false;
    BiquadCore::Step(current, target, weightNew, weightOld);
    return true;
  }
};

EqBand::LoopState EqBand::BeginLoop() const {
  return LoopState{core_.Current(), core_.Target(), core_.ChannelHistory(0), core_.ChannelHistory(1),
                   countdown_,      stepWeightNew_, stepWeightOld_,          stepPeriod_};
}

void EqBand::EndLoop(const LoopState& state) {
  core_.SetCurrent(state.current);
  core_.SetChannelHistory(0, state.left);
  core_.SetChannelHistory(1, state.right);
  countdown_ = state.countdown;
}

// Two bands in series in one loop: each band's recursion waits on its own
// previous output, so with both in one loop the processor runs the two
// recursions side by side instead of one after the other. Each band keeps
// its own countdown and coefficients; the first band's output is rounded to
// float before the second takes it, exactly as through a block in between.
void EqBand::ProcessPair(EqBand& first, EqBand& second, const float* in, float* out, int16_t channels, int32_t frames) {
  first.channels_ = channels;
  second.channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  LoopState one = first.BeginLoop();
  LoopState two = second.BeginLoop();
  if (channels == 1) {
    PairMono(one, two, in, out, frames);
  } else {
    PairStereo(one, two, in, out, frames);
  }
  first.EndLoop(one);
  second.EndLoop(two);
}

void EqBand::PairMono(LoopState& first, LoopState& second, const float* in, float* out, int32_t frames) {
  LoopState a = first;
  LoopState b = second;
  for (int32_t i = 0; i < frames; ++i) {
    if (a.Glide()) BiquadCore::ClearDecayed(a.left);
    if (b.Glide()) BiquadCore::ClearDecayed(b.left);
    const float y = static_cast<float>(BiquadCore::Filter(a.current, a.left, in[i]));
    out[i] = static_cast<float>(BiquadCore::Filter(b.current, b.left, y));
  }
  first = a;
  second = b;
}

// Both channels in the lanes of pairs, each lane exactly the scalar filter;
// the coefficients are spread over the lanes after each glide.
void EqBand::PairStereo(LoopState& first, LoopState& second, const float* in, float* out, int32_t frames) {
  LoopState a = first;
  LoopState b = second;
  auto spread = [](const BiquadCore::Coefficients& c, LanePair* k) {
    k[0] = LanePair::Splat(c.b0);
    k[1] = LanePair::Splat(c.b1);
    k[2] = LanePair::Splat(c.b2);
    k[3] = LanePair::Splat(c.a1);
    k[4] = LanePair::Splat(c.a2);
  };
  LanePair k1[5], k2[5];
  spread(a.current, k1);
  spread(b.current, k2);
  LanePair x1 = LanePair::Of(a.left.x1, a.right.x1), x2 = LanePair::Of(a.left.x2, a.right.x2);
  LanePair y1 = LanePair::Of(a.left.y1, a.right.y1), y2 = LanePair::Of(a.left.y2, a.right.y2);
  LanePair u1 = LanePair::Of(b.left.x1, b.right.x1), u2 = LanePair::Of(b.left.x2, b.right.x2);
  LanePair v1 = LanePair::Of(b.left.y1, b.right.y1), v2 = LanePair::Of(b.left.y2, b.right.y2);
  for (int32_t i = 0; i < frames; ++i) {
    if (a.Glide()) {
      spread(a.current, k1);
      BiquadCore::ClearDecayedLanes(x1, x2, y1, y2);
    }
    if (b.Glide()) {
      spread(b.current, k2);
      BiquadCore::ClearDecayedLanes(u1, u2, v1, v2);
    }
    const LanePair x = LanePair::FromFloats(in + 2 * i);
    const LanePair y = k1[0] * x + k1[2] * x2 + k1[1] * x1 - k1[3] * y1 - k1[4] * y2;
    x2 = x1;
    y2 = y1;
    x1 = x;
    y1 = y;
    const LanePair u = y.RoundedToFloat();
    const LanePair v = k2[0] * u + k2[2] * u2 + k2[1] * u1 - k2[3] * v1 - k2[4] * v2;
    u2 = u1;
    v2 = v1;
    u1 = u;
    v1 = v;
    v.StoreFloats(out + 2 * i);
  }
  a.left = BiquadCore::History{x1.Lo(), x2.Lo(), y1.Lo(), y2.Lo()};
  a.right = BiquadCore::History{x1.Hi(), x2.Hi(), y1.Hi(), y2.Hi()};
  b.left = BiquadCore::History{u1.Lo(), u2.Lo(), v1.Lo(), v2.Lo()};
  b.right = BiquadCore::History{u1.Hi(), u2.Hi(), v1.Hi(), v2.Hi()};
  first = a;
  second = b;
}

void EqBand::ProcessPairPlain(EqBand& first, EqBand& second, const float* in, float* out, int16_t channels,
                              int32_t frames) {
  first.channels_ = channels;
  second.channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  EqBand* const bands[2] = {&first, &second};
  BiquadCore::Coefficients current[2] = {first.core_.Current(), second.core_.Current()};
  BiquadCore::History history[2][BiquadCore::kMaxChannels] = {
      {first.core_.ChannelHistory(0), first.core_.ChannelHistory(1)},
      {second.core_.ChannelHistory(0), second.core_.ChannelHistory(1)}};
  for (int32_t i = 0; i < frames; ++i) {
    for (int32_t b = 0; b < 2; ++b) {
      EqBand& band = *bands[b];
      if (stage::GlideDue(band.countdown_, band.stepPeriod_)) {
        BiquadCore::Step(current[b], band.core_.Target(), band.stepWeightNew_, band.stepWeightOld_);
        for (int32_t c = 0; c < channels; ++c) BiquadCore::ClearDecayed(history[b][c]);
      }
    }
    for (int32_t c = 0; c < channels; ++c) {
      const float y = static_cast<float>(BiquadCore::Filter(current[0], history[0][c], in[i * channels + c]));
      out[i * channels + c] = static_cast<float>(BiquadCore::Filter(current[1], history[1][c], y));
    }
  }
  for (int32_t b = 0; b < 2; ++b) {
    bands[b]->core_.SetCurrent(current[b]);
    bands[b]->core_.SetChannelHistory(0, history[b][0]);
    bands[b]->core_.SetChannelHistory(1, history[b][1]);
  }
}

}  // namespace veltrane
