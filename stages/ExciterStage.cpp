#include "stages/ExciterStage.h"

#include <algorithm>
#include <cmath>

#include "stages/ShaperCurve.h"

namespace veltrane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kCrossoverHz = 2500.0;
// Below 5 kHz the crossover would sit at or above half the rate, where the
// prewarped u turns negative or infinite and the allpasses' coefficients leave
// the unit circle: the stage would blow up to infinity and NaN. It is held
// below half the rate there, at the same fraction of the rate the widener
// uses as its highest corner; at 5431 Hz and above nothing changes.
constexpr double kHighestCrossoverPerHz = 0.46031;
constexpr double kGainSmoothingHz = 799.9999046325712;
constexpr double kSplitScale = -0.5;

constexpr double kAmountPerExcite = 200.0;
constexpr double kExciteSpan = 0.8;
constexpr double kExciteFloor = 0.2;
constexpr double kDriveRange = 1.0 - static_cast<double>(0.2f);  // the span of single-precision constants
constexpr double kDriveFloor = 0.2f;
constexpr double kDrivePerAmount = 0.02;
constexpr double kDriveScale = 4.0;
constexpr double kMixPerAmount = 0.01;
constexpr double kMixLevel = 0.5011872053146362;  // -6 dB as a single-precision value

// The shaper curve relates an input level to an output level; here it is
// turned into a gain per level, T[i] x x_i = S[i] x 1024 / 1023.5, so that
// multiplying by a smoothed T shapes with (almost exactly) the same curve.
// No x_i is zero: the levels sit half a step either side of it.
constexpr double kGainTableScale = 1024.0;

struct Shared {
  float k1, k2, k3;
  float drive, mix;
  const float* table;
  float upperNumerator, lowerNumerator;
  float gainWeight, gainWeightOld;
};

// One channel's state while Process runs.
struct Channel {
  float s1, s2, s3;
  float smoothedGain;
  BlockNormaliser::Cursor normaliser;
  DelayLine::Cursor lowDelay;

  float Step(float x, const Shared& p) {
    const float v = static_cast<float>(kSplitScale * x);
    const float w1 = static_cast<float>(v - static_cast<double>(p.k1) * s1);
    const float y1 = static_cast<float>(s1 + static_cast<double>(p.k1) * w1);
    s1 = w1;
    const float w3 = static_cast<float>(v - static_cast<double>(p.k3) * s3);
    const float y2 = static_cast<float>(s3 + static_cast<double>(p.k3) * w3);
    const float w2 = static_cast<float>(w3 - static_cast<double>(p.k2) * s2);
    const float z = static_cast<float>(s2 + static_cast<double>(p.k2) * w2);
    s3 = z;
    s2 = w2;
    const float low = static_cast<float>(static_cast<double>(y1) + y2);
    const float high = static_cast<float>(static_cast<double>(y1) - y2);

    const float r = normaliser.Step(high);
    const float lowDelayed = lowDelay.Step(low);

    const float s = static_cast<float>(static_cast<double>(p.drive) * r);
    float g;
    if (s > 1.0f) {
      g = static_cast<float>(static_cast<double>(p.upperNumerator) / s);
    } else if (s < -1.0f) {
      g = static_cast<float>(static_cast<double>(p.lowerNumerator) / s);
    } else {
      g = ShaperCurve::Interpolate(p.table, ShaperCurve::IndexOf(s));
    }
    smoothedGain =
        static_cast<float>(static_cast<double>(p.gainWeight) * g + static_cast<double>(p.gainWeightOld) * smoothedGain);
    float y = static_cast<float>(static_cast<double>(smoothedGain) * s);
    y = static_cast<float>(y / normaliser.Divisor());
    return static_cast<float>(static_cast<double>(p.mix) * y + lowDelayed);
  }
};

}  // namespace

ExciterStage::ExciterStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate),
      bytesPerSample_(bytesPerSample),
      channels_(channels),
      fs_(static_cast<float>(sampleRate)),
      inverseFs_(static_cast<float>(1.0 / fs_)),
      normalisers_{{BlockNormaliser(fs_), BlockNormaliser(fs_)}},
      lowDelays_{{DelayLine(BlockNormaliser::kBlockFrames), DelayLine(BlockNormaliser::kBlockFrames)}} {
  const float* curve = ShaperCurve::Table();
  for (int32_t i = 0; i < kTableSize; ++i) {
    gainTable_[i] = static_cast<float>(curve[i] * kGainTableScale / (i - static_cast<double>(ShaperCurve::kScale)));
  }
  Reinit();
  Reset();
}

void ExciterStage::SetExcite(float excite) {
  const float a = static_cast<float>(kExciteSpan * excite + kExciteFloor);
  amount_ = static_cast<float>(kAmountPerExcite * a);
  driveTarget_ = static_cast<float>(a * kDriveRange * kDriveScale + kDriveFloor);
  mixTarget_ = static_cast<float>(kMixLevel / (amount_ * kMixPerAmount + 1.0));
}

void ExciterStage::DesignCrossover() {
  // The tangent's argument is formed from pi/fs held as float, and the
  // prewarped u is held as float before the three coefficients.
  const float piOverFs = static_cast<float>(kPi / fs_);
  const double highest = fs_ * kHighestCrossoverPerHz;
  const double crossover = kCrossoverHz < highest ? kCrossoverHz : highest;
  const double u = static_cast<float>(std::tan(crossover * piOverFs));
  const double u2 = u * u;
  k1_ = static_cast<float>((u - 1.0) / (u + 1.0));
  k2_ = static_cast<float>((2.0 * u2 - 2.0) / (2.0 * (u2 + 1.0)));
  k3_ = static_cast<float>((u2 - u + 1.0) / (u2 + u + 1.0));
}

void ExciterStage::Reinit() {
  DesignCrossover();
  for (auto& normaliser : normalisers_) normaliser.Reinit(fs_);
  for (auto& delay : lowDelays_) delay.Resize(BlockNormaliser::kBlockFrames);

  stepNew_ = kStepNew;
  stepOld_ = kStepOld;
  stepPeriod_ = kStepPeriod;
  countdown_ = 0;

  // Note the mix here lacks the -6 dB of SetExcite: a stage that is never
  // given a setting runs with the louder mix.
  driveTarget_ = static_cast<float>(amount_ * kDrivePerAmount * kDriveRange + kDriveFloor);
  mixTarget_ = static_cast<float>(1.0 / (amount_ * kMixPerAmount + 1.0));

  upperNumerator_ = gainTable_[kTableSize - 1];
  lowerNumerator_ = -gainTable_[0];
  double c = 1.0 - std::exp(-2.0 * kPi * kGainSmoothingHz / fs_);
  c = std::min(std::max(c, 0.0), 1.0);
  gainWeight_ = static_cast<float>(c);
  gainWeightOld_ = static_cast<float>(1.0 - gainWeight_);
}

void ExciterStage::Reset() {
  DesignCrossover();
  s1_.fill(0.0f);
  s2_.fill(0.0f);
  s3_.fill(0.0f);
  smoothedGain_.fill(1.0f);
  for (auto& normaliser : normalisers_) normaliser.Reset();
  for (auto& delay : lowDelays_) delay.Clear();
  driveCurrent_ = driveTarget_;
  mixCurrent_ = mixTarget_;
  countdown_ = 0;
}

// State while the loop runs: drive and mix glide 1/32 of the way to their
// targets on the first frame after a reset and then every 45th (countdown,
// shared by both channels). Each channel's Channel local carries its
// crossover states s1 (first-order branch) and s2/s3 (inner/outer state of
// the second-order branch), the smoothed shaper gain, a cursor on its
// normaliser (two block buffers 256 frames apart, positions, window indices,
// peaks, envelopes, gains) and one on its 512-frame low-band delay; all go
// back into the object at the end. The trick: the shaper sees the high band
// after the normaliser has scaled it under 1.0, so its curve is always
// driven over the same range whatever the level, and dividing by the same
// window-weighted gains afterwards restores the level, leaving only the
// bend of the curve.
void ExciterStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  Shared p{
      k1_,         k2_,           k3_, driveCurrent_, mixCurrent_, gainTable_.data(), upperNumerator_, lowerNumerator_,
      gainWeight_, gainWeightOld_};
  const float driveTarget = driveTarget_;
  const float mixTarget = mixTarget_;
  const double stepNew = stepNew_;
  const double stepOld = stepOld_;
  const int32_t stepPeriod = stepPeriod_;
  int32_t countdown = countdown_;

  std::array<Channel, kMaxChannels> ch{};
  for (int32_t c = 0; c < channels; ++c) {
    ch[c] = Channel{s1_[c], s2_[c], s3_[c], smoothedGain_[c], normalisers_[c].Begin(), lowDelays_[c].Begin()};
  }

  for (int32_t f = 0; f < frames; ++f) {
    const int32_t old = countdown;
    countdown = old - 1;
    if (old <= 0) {
      p.drive = static_cast<float>(stepNew * driveTarget + stepOld * p.drive);
      p.mix = static_cast<float>(stepNew * mixTarget + stepOld * p.mix);
      countdown = stepPeriod;
    }
    if (channels == 1) {
      out[f] = ch[0].Step(in[f], p);
    } else {
      out[2 * f] = ch[0].Step(in[2 * f], p);
      out[2 * f + 1] = ch[1].Step(in[2 * f + 1], p);
    }
  }

  for (int32_t c = 0; c < channels; ++c) {
    s1_[c] = ch[c].s1;
    s2_[c] = ch[c].s2;
    s3_[c] = ch[c].s3;
    smoothedGain_[c] = ch[c].smoothedGain;
    normalisers_[c].End(ch[c].normaliser);
    lowDelays_[c].End(ch[c].lowDelay);
  }
  driveCurrent_ = p.drive;
  mixCurrent_ = p.mix;
  countdown_ = countdown;
}

}  // namespace veltrane
