#include "stages/BassExciter.h"

#include <cmath>

#include "stages/ShaperCurve.h"

namespace veltrane {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kCrossoverHz = 150.0;
// At rates below 300 Hz the crossover would sit at or above half the rate and
// its allpasses would be unstable; there it is held below half the rate (the
// fraction the widener uses for its highest corner). Rates from 326 Hz up are
// unaffected.
constexpr double kHighestCrossoverPerHz = 0.46031;
constexpr double kHighpassHz = 40.0;
// 1 / (2 * 0.707), a Butterworth-like highpass through the sinh bandwidth term.
constexpr double kHighpassH = 0.7072135785007072;
constexpr double kStepWeightNew = 0.03125;
constexpr double kStepWeightOld = 0.96875;
constexpr int32_t kStepPeriod = 44;
// Drive range: the control maps linearly onto kDriveMin..kDriveMax.
constexpr float kDriveMin = 0.2f;
constexpr float kDriveMax = 1.0f;
constexpr float kPercent = 100.0f;
constexpr float kFromPercent = 0.01f;
// Limiter ceiling: -5 dB, so a quiet shaped band is lifted by +5 dB.
constexpr double kThresholdExponent = -0.25;
// The envelope falls by 2.2 time constants over 0.25 s, i.e. per 512-frame
// block a weight of 1 - exp(-2.2 / (fs / 2048)).
constexpr double kReleaseTimeConstants = 2.2;
constexpr double kBlocksPerSamplePerQuarterSecond = 0.00048828125;  // 1 / 2048
// The crossover runs on the input at half level and with inverted sign, which
// makes its low output the lowpassed input with DC gain -1.
constexpr double kCrossoverInputScale = -0.5;
constexpr int32_t kHalfBlock = BassExciter::kBlockFrames / 2;
}  // namespace

BassExciter::BassExciter(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate),
      bytesPerSample_(bytesPerSample),
      channels_(channels),
      fs_(static_cast<float>(sampleRate)),
      shaper_(ShaperCurve::Table()) {
  Reinit();
  Reset();
}

void BassExciter::SetDrive(float p) {
  percentage_ = static_cast<float>(p * static_cast<double>(kPercent));
  driveTarget_ = static_cast<float>((static_cast<double>(kDriveMax) - kDriveMin) * p + kDriveMin);
}

void BassExciter::DesignCrossover() {
  // Bilinear transform prewarped at the crossover frequency.
  const double highest = fs_ * kHighestCrossoverPerHz;
  const double k = std::tan(piOverFs_ * (kCrossoverHz < highest ? kCrossoverHz : highest));
  const double k2 = k * k;
  crossoverTarget_.c1 = static_cast<float>((k - 1.0) / (k + 1.0));
  crossoverTarget_.c2 = static_cast<float>((2.0 * k2 - 2.0) / ((k2 + 1.0) * 2.0));
  crossoverTarget_.c3 = static_cast<float>((k2 - k + 1.0) / (k2 + k + 1.0));
}

void BassExciter::DesignHighpass() {
  const double nyquist = highpass_.Nyquist();
  highpass_.Design(BiquadCore::Shape::Highpass, nyquist < kHighpassHz ? nyquist : kHighpassHz, kHighpassH, 0.0);
}

void BassExciter::Reinit() {
  highpass_.SetRate(fs_);
  piOverFs_ = static_cast<float>(kPi / fs_);
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    delayLine_[c].assign(kBlockFrames, 0.0f);
    delayPointer_[c] = 0;
  }
  for (int32_t k = 0; k < kBlockFrames; ++k) {
    const double s = std::sin(kPi * k / kBlockFrames);
    window_[k] = static_cast<float>(s * s);
  }
  threshold_ = static_cast<float>(std::pow(10.0, kThresholdExponent));
  releaseWeight_ = 1.0 - std::exp(-kReleaseTimeConstants / (fs_ * kBlocksPerSamplePerQuarterSecond));
  keepWeight_ = 1.0 - releaseWeight_;
  stepWeightNew_ = kStepWeightNew;
  stepWeightOld_ = kStepWeightOld;
  stepPeriod_ = kStepPeriod;
  countdown_ = 0;
  driveTarget_ = static_cast<float>(
      static_cast<double>(percentage_) * kFromPercent * (static_cast<double>(kDriveMax) - kDriveMin) + kDriveMin);
  DesignCrossover();
  DesignHighpass();
}

void BassExciter::Reset() {
  peak1_ = peak2_ = 0.0;
  envelope1_ = envelope2_ = 0.0;
  position1_ = -1;
  phase1_ = 0;
  position2_ = kBlockFrames - 1;
  phase2_ = kHalfBlock;
  buffer1_.fill(0.0f);
  buffer2_.fill(0.0f);
  for (std::vector<float>& line : delayLine_) line.assign(line.size(), 0.0f);

  highpass_.Snap();
  highpass_.Clear();
  DesignHighpass();
  highpass_.Snap();

  crossoverCurrent_ = crossoverTarget_;
  for (int32_t c = 0; c < kMaxChannels; ++c) s1_[c] = s2a_[c] = s2b_[c] = 0.0f;
  DesignCrossover();
  crossoverCurrent_ = crossoverTarget_;

  driveCurrent_ = driveTarget_;
  countdown_ = 0;
}

// State in the loop, per channel: s1 (first-order allpass) and s2a/s2b (inner
// and outer lattice states of the second-order allpass) form the crossover;
// their sum is the low band, their difference the high band. The shaped low
// band is written twice, weighted by the window w[k] = sin^2(pi k / 512), into
// buffer 1 and buffer 2, whose 512-frame blocks are 256 frames apart (phase 1
// and phase 2 count frames within each block, position 1 and 2 are the last
// element written). When a buffer's block is complete, its peak moves the
// envelope (instant attack, release weight g per block), the resulting gain
// scales the whole block in place, and the block is read out, element by
// element just ahead of the next writes, during the following 512 frames.
// Since w[k] + w[k + 256] = 1, the sum of the two reads is the shaped sample
// of 512 frames earlier, cross-faded between two gains that each already knew
// the peak of the block they apply to. The high band waits the same 512 frames
// in its delay line (read the oldest sample, store the newest in its place,
// pointer walking backward), then both bands are summed and highpassed.
// Peaks, positions, phases, envelopes, drive and crossover live in locals and
// go back into the object at the end; the countdown paces the 1/32 smoothing
// steps every 45 frames.
void BassExciter::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  const float* const table = shaper_;
  const float* const window = window_.data();
  float* const buffer1 = buffer1_.data();
  float* const buffer2 = buffer2_.data();
  float* const delay[kMaxChannels] = {delayLine_[0].data(), delayLine_[1].data()};
  const int32_t delayLast = kBlockFrames - 1;
  const int32_t blockElements = kBlockFrames * channels;

  float peak1 = static_cast<float>(peak1_);
  float peak2 = static_cast<float>(peak2_);
  int32_t position1 = position1_;
  int32_t position2 = position2_;
  int32_t phase1 = phase1_;
  int32_t phase2 = phase2_;
  double envelope1 = envelope1_;
  double envelope2 = envelope2_;
  float gain1 = gain1_;
  float gain2 = gain2_;
  const double release = releaseWeight_;
  const double keep = keepWeight_;
  const float threshold = threshold_;
  const float inverseThreshold = 1.0f / threshold;

  const double weightNew = stepWeightNew_;
  const double weightOld = stepWeightOld_;
  const int32_t period = stepPeriod_;
  int32_t countdown = countdown_;
  float drive = driveCurrent_;
  const double driveTarget = driveTarget_;
  Crossover x = crossoverCurrent_;
  const Crossover xTarget = crossoverTarget_;
  BiquadCore::Coefficients hp = highpass_.Current();
  const BiquadCore::Coefficients hpTarget = highpass_.Target();

  float s1[kMaxChannels], s2a[kMaxChannels], s2b[kMaxChannels];
  BiquadCore::History hpHistory[kMaxChannels];
  int32_t delayPointer[kMaxChannels];
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    s1[c] = s1_[c];
    s2a[c] = s2a_[c];
    s2b[c] = s2b_[c];
    hpHistory[c] = highpass_.ChannelHistory(c);
    delayPointer[c] = delayPointer_[c];
  }

  for (int32_t f = 0; f < frames; ++f) {
    if (countdown-- <= 0) {
      drive = static_cast<float>(weightOld * drive + weightNew * driveTarget);
      x.c1 = static_cast<float>(weightOld * x.c1 + weightNew * xTarget.c1);
      x.c2 = static_cast<float>(weightOld * x.c2 + weightNew * xTarget.c2);
      x.c3 = static_cast<float>(weightOld * x.c3 + weightNew * xTarget.c3);
      BiquadCore::Step(hp, hpTarget, weightNew, weightOld);
      for (BiquadCore::History& h : hpHistory) BiquadCore::ClearDecayed(h);
      countdown = period;
    }

    const int32_t e1 = position1 + 1;
    const int32_t e2 = position2 + 1;
    for (int32_t c = 0; c < channels; ++c) {
      const float input = static_cast<float>(kCrossoverInputScale * in[f * channels + c]);

      const float u = static_cast<float>(input - static_cast<double>(x.c1) * s1[c]);
      const float o1 = static_cast<float>(static_cast<double>(x.c1) * u + s1[c]);
      s1[c] = u;
      const float v = static_cast<float>(input - static_cast<double>(x.c3) * s2b[c]);
      const float o2 = static_cast<float>(static_cast<double>(x.c3) * v + s2b[c]);
      const float vInner = static_cast<float>(v - static_cast<double>(x.c2) * s2a[c]);
      const float t = static_cast<float>(static_cast<double>(x.c2) * vInner + s2a[c]);
      s2b[c] = t;
      s2a[c] = vInner;
      const float low = static_cast<float>(static_cast<double>(o1) + o2);
      const float high = static_cast<float>(static_cast<double>(o1) - o2);

      const float shaped = ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(static_cast<double>(drive) * low));

      const float processedLow = static_cast<float>(static_cast<double>(buffer1[e1 + c]) + buffer2[e2 + c]);
      const float magnitude = std::fabs(shaped);
      if (magnitude > peak1) peak1 = magnitude;
      buffer1[e1 + c] = static_cast<float>(static_cast<double>(window[phase1]) * shaped);
      if (magnitude > peak2) peak2 = magnitude;
      buffer2[e2 + c] = static_cast<float>(static_cast<double>(window[phase2]) * shaped);

      float* const line = delay[c];
      const float delayedHigh = line[delayPointer[c]];
      line[delayPointer[c]] = high;
      if (--delayPointer[c] < 0) delayPointer[c] = delayLast;

      const double sum = static_cast<double>(processedLow) + delayedHigh;
      out[f * channels + c] = static_cast<float>(BiquadCore::Filter(hp, hpHistory[c], sum));
    }
    position1 += channels;
    position2 += channels;
    ++phase1;
    ++phase2;

    if (phase1 == kBlockFrames) {
      if (peak1 > envelope1) {
        envelope1 = peak1;
      } else {
        envelope1 = release * peak1 + keep * envelope1;
      }
      gain1 = envelope1 > threshold ? static_cast<float>(static_cast<double>(inverseThreshold) * threshold / envelope1)
                                    : inverseThreshold;
      for (int32_t k = 0; k < blockElements; ++k) buffer1[k] = static_cast<float>(buffer1[k] * gain1);
      peak1 = 0.0f;
      phase1 = 0;
      position1 = -1;
    }
    if (phase2 == kBlockFrames) {
      if (peak2 > envelope2) {
        envelope2 = peak2;
      } else {
        envelope2 = release * peak2 + keep * envelope2;
      }
      gain2 = envelope2 > threshold ? static_cast<float>(static_cast<double>(inverseThreshold) * threshold / envelope2)
                                    : inverseThreshold;
      for (int32_t k = 0; k < blockElements; ++k) buffer2[k] = static_cast<float>(buffer2[k] * gain2);
      peak2 = 0.0f;
      phase2 = 0;
      position2 = -1;
    }
  }

  peak1_ = peak1;
  peak2_ = peak2;
  position1_ = position1;
  position2_ = position2;
  phase1_ = phase1;
  phase2_ = phase2;
  envelope1_ = envelope1;
  envelope2_ = envelope2;
  gain1_ = gain1;
  gain2_ = gain2;
  countdown_ = countdown;
  driveCurrent_ = drive;
  crossoverCurrent_ = x;
  highpass_.SetCurrent(hp);
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    s1_[c] = s1[c];
    s2a_[c] = s2a[c];
    s2b_[c] = s2b[c];
    highpass_.SetChannelHistory(c, hpHistory[c]);
    delayPointer_[c] = delayPointer[c];
  }
}

}  // namespace veltrane
