#include "stages/StereoWidener.h"

#include <cmath>

#include "stages/LanePair.h"
#include "stages/StageConstants.h"

namespace veltrane {

namespace {
constexpr double kHighpassHz = 13.0;
// Limits of the highpass corner as fractions of the rate: about 10 Hz and
// 20.3 kHz at 44.1 kHz.
constexpr double kLowestCornerPerHz = 0.00022675;
// The delay is delayBase * 0.099 seconds and the buffer holds a tenth of a
// second of mid signal.
constexpr float kDelayBase = 0.1f;
constexpr double kDelayPerBase = 0.099;
constexpr double kBufferSeconds = 0.1;
constexpr float kMinimumDelay = 1.0f;
constexpr float kFromPercent = 0.01f;
constexpr float kPercent = 100.0f;
constexpr float kSectionGain = 2.0f;
// The loop folds the section gain into the coefficients. Scaling by a power of
// two is exact for every product and partial sum the section forms (their
// magnitudes stay far from the double range's ends), so gain x (b0 x + ...)
// and (gain b0) x + ... round to the same bits; with any other gain it would not.
static_assert(kSectionGain == 2.0f, "the section gain is folded into the coefficients only as a power of two");
constexpr double kMidScale = 0.5;  // mid = (L + R) / 2

// Elements of the delay buffer in use at a rate. At least one, so that a
// format with a rate below 10 Hz still has a working (if useless) delay
// instead of an empty ring the read position could never be wrapped into.
int32_t UsedLength(int32_t sampleRate) {
  const int32_t length = static_cast<int32_t>(sampleRate * kBufferSeconds);
  return length < 1 ? 1 : length;
}
}  // namespace

StereoWidener::StereoWidener(int32_t sampleRate, int32_t /*bytesPerSample*/, int32_t channels)
    : sampleRate_(sampleRate), channels_(channels) {
  Reinit();
  Reset();
}

void StereoWidener::SetWidth(float p) {
  percentage_ = static_cast<float>(p * static_cast<double>(kPercent));
  amount_ = p;
}

void StereoWidener::DesignHighpass(double frequency) {
  const float lowest = static_cast<float>(sampleRate_ * kLowestCornerPerHz);
  const float highest = static_cast<float>(sampleRate_ * stage::kHighestCornerPerHz);
  if (frequency < lowest) {
    frequency = lowest;
  } else if (frequency > highest) {
    frequency = highest;
  }
  const float w = static_cast<float>(frequency * stage::kTwoPi / sampleRate_);
  const double s = std::sin(w) / std::sqrt(2.0);
  const double beta = 0.5 * (1.0 - s) / (1.0 + s);
  const double gamma = (0.5 + beta) * std::cos(w);
  const double alpha = (0.5 + beta + gamma) * 0.25;
  alpha_ = static_cast<float>(alpha);
  beta_ = static_cast<float>(beta);
  gamma_ = static_cast<float>(gamma);
}

void StereoWidener::Reinit() {
  amount_ = static_cast<float>(percentage_ * static_cast<double>(kFromPercent));
  delayBase_ = kDelayBase;
  DesignHighpass(kHighpassHz);
  buffer_.assign(static_cast<size_t>(UsedLength(sampleRate_)), 0.0f);
  Reset();
}

void StereoWidener::Reset() {
  b0_ = alpha_;
  b1_ = -2.0f * alpha_;
  b2_ = alpha_;
  gain_ = kSectionGain;
  feedback1_ = gamma_;
  feedback2_ = -beta_;
  x1_ = x2_ = y1_ = y2_ = 0.0f;
  length_ = UsedLength(sampleRate_);
  for (int32_t i = 0; i < length_; ++i) buffer_[static_cast<size_t>(i)] = 0.0f;
  writePosition_ = 0;
  delay_ = static_cast<float>(sampleRate_ * static_cast<double>(delayBase_) * kDelayPerBase);
}

// State in the loop: the mid signal of the last `length` frames sits in a ring
// buffer, the newest at writePosition. The delayed mid is read `delay` samples
// back, split into a whole part D and a fraction, by interpolating between the
// samples D and D + 1 frames old; it goes through the highpass section (x1/x2
// its last inputs, y1/y2 its last outputs) and the result, scaled by the
// amount, is added to the left and subtracted from the right. A pure side
// signal has no mid, so it comes through untouched; and since the mid is
// written before the read and D is at least 1, the read never sees the frame
// being written.
void StereoWidener::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0) return;
  if (channels == 1) {
    const double gain = monoGain_;
    for (int32_t i = 0; i < frames; ++i) out[i] = static_cast<float>(in[i] * gain);
    return;
  }
  if (channels != 2) return;

  float* const buffer = buffer_.data();
  const int32_t length = length_;
  int32_t writePosition = writePosition_;
  float delay = delay_;
  if (delay < kMinimumDelay) delay = kMinimumDelay;
  const int32_t whole = static_cast<int32_t>(delay);
  const float fraction = static_cast<float>(static_cast<double>(delay) - whole);
  const double amount = amount_;
  // The gain (always kSectionGain) taken into the coefficients: one multiply
  // fewer on the path from one output to the next, which bounds this loop.
  const double gain = gain_;
  const double b0 = gain * b0_, b1 = gain * b1_, b2 = gain * b2_, feedback1 = gain * feedback1_,
               feedback2 = gain * feedback2_;
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;

  for (int32_t i = 0; i < frames; ++i) {
    const float left = in[2 * i];
    const float right = in[2 * i + 1];
    buffer[writePosition] = static_cast<float>((static_cast<double>(right) + left) * kMidScale);

    int32_t read = writePosition - whole;
    while (read < 0) read += length;
    const int32_t older = read == 0 ? length - 1 : read - 1;
    const float x = static_cast<float>(buffer[read] + fraction * (static_cast<double>(buffer[older]) - buffer[read]));

    // The coefficients are twice a float and the samples floats, so every
    // product is exact and the one of the last output, on the path from
    // one output to the next, fuses with its sum.
    const float y = static_cast<float>(ExactMulAdd(feedback1, y1, b0 * x + feedback2 * y2) + b2 * x2 + b1 * x1);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;

    out[2 * i] = static_cast<float>(ExactMulAdd(amount, y, left));
    out[2 * i + 1] = static_cast<float>(ExactMulAdd(-amount, y, right));

    if (++writePosition == length) writePosition = 0;
  }

  writePosition_ = writePosition;
  delay_ = delay;
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}

}  // namespace veltrane
