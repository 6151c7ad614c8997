#include "stages/ReverbStage.h"

#include <algorithm>

namespace veltrane {

namespace {

constexpr uint32_t kMask = ReverbStage::kMemorySize - 1;
static_assert((ReverbStage::kMemorySize & kMask) == 0, "the delay memory is addressed with a mask");

constexpr int32_t kSmoothingPeriod = 44;
constexpr double kSmoothOld = 0.9;
constexpr double kSmoothNew = 0.1;
constexpr double kDiffusionRange = 1.4;  // the top of the control reaches 0.98 in the strongest section

// Ages (frames behind the write position) of the cells the loop touches.
constexpr uint32_t kInput = 0;
constexpr uint32_t kLoopReturnIn = 1;
constexpr uint32_t kFirstHalfEnd = 6645;
constexpr uint32_t kSecondHalfIn = 6646;
constexpr uint32_t kSecondHalfEnd = 13106;

// Lattice allpass sections: values written to the upper cell reach the lower
// one span frames later, so the span is the allpass delay and a section whose
// span encloses others is a nested allpass.
struct Section {
  uint32_t upper;
  uint32_t lower;
  double scale;  // coefficient = scale x smoothed diffusion
};
constexpr Section kD1{3, 1541, 0.3};
constexpr Section kD2{4, 369, 0.7};
constexpr Section kD3{370, 1345, 0.5};
constexpr Section kD4{1742, 3066, 0.5};
constexpr Section kD5{6647, 8386, 0.3};
constexpr Section kD6{6648, 7078, 0.6};

// Output taps and their weights.
constexpr uint32_t kLeftTap1 = 6007, kLeftTap2 = 1600, kLeftTap3 = 8446, kLeftTap4 = 9318;
constexpr uint32_t kRightTap1 = 6000, kRightTap2 = 8453, kRightTap3 = 1599, kRightTap4 = 9345;
constexpr double kTapWeight = 0.5;
constexpr double kLongTapWeight = 0.4;
constexpr double kStereoSum = 0.5;

inline void StepSection(float* memory, uint32_t write, const Section& section, double g) {
  float& upper = memory[(write - section.upper) & kMask];
  float& lower = memory[(write - section.lower) & kMask];
  lower = static_cast<float>(lower - g * upper);
  upper = static_cast<float>(upper + g * lower);
}

}  // namespace

ReverbStage::ReverbStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate), bytesPerSample_(bytesPerSample), channels_(channels) {
  Reset();
}

// Every delay is a fixed number of frames, so nothing depends on the format.
void ReverbStage::Reinit() {}

void ReverbStage::Reset() {
  std::fill(memory_.begin(), memory_.end(), 0.0f);
  writeIndex_ = 0;
  countdown_ = 0;
  feedbackSmoothed_ = feedback_;
  // The plain target, not the scaled one: the first smoothing steps glide
  // the diffusion from here to its working range.
  diffusionSmoothed_ = diffusion_;
  wetSmoothed_ = mix_;
  drySmoothed_ = static_cast<float>(1.0 - mix_);
}

// State while the loop runs: m is the delay memory and w the write position;
// cell(k), the value k frames old, lives at (w - k) & kMask, so advancing w by
// one ages every stored value by a frame without moving data. fbS, d, wet and
// dry are the smoothed loop gain, diffusion and mix, stepped a tenth of the
// way toward the targets latched at the call's start every 45th frame
// (countdown); the six section coefficients follow d and are refreshed only
// then. The feedback into the second half uses the latched target unsmoothed,
// so one trip round the loop has gain fbS x feedback.
void ReverbStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  const float feedbackTarget = feedback_;
  const float diffusionTarget = static_cast<float>(kDiffusionRange * diffusion_);
  const float mixTarget = mix_;

  float* m = memory_.data();
  uint32_t w = static_cast<uint32_t>(writeIndex_);
  float fbS = feedbackSmoothed_;
  float d = diffusionSmoothed_;
  float wet = wetSmoothed_;
  float dry = drySmoothed_;
  int32_t countdown = countdown_;
  double g1 = kD1.scale * d, g2 = kD2.scale * d, g3 = kD3.scale * d;
  double g4 = kD4.scale * d, g5 = kD5.scale * d, g6 = kD6.scale * d;

  for (int32_t f = 0; f < frames; ++f) {
    if (countdown <= 0) {
      fbS = static_cast<float>(kSmoothOld * fbS + kSmoothNew * feedbackTarget);
      d = static_cast<float>(kSmoothOld * d + kSmoothNew * diffusionTarget);
      wet = static_cast<float>(kSmoothOld * wet + kSmoothNew * mixTarget);
      dry = static_cast<float>(1.0 - wet);
      g1 = kD1.scale * d;
      g2 = kD2.scale * d;
      g3 = kD3.scale * d;
      g4 = kD4.scale * d;
      g5 = kD5.scale * d;
      g6 = kD6.scale * d;
      countdown = kSmoothingPeriod;
    } else {
      --countdown;
    }

    const float left = channels == 2 ? in[2 * f] : in[f];
    const float right = channels == 2 ? in[2 * f + 1] : 0.0f;
    const float s = channels == 2 ? static_cast<float>(kStereoSum * (static_cast<double>(left) + right)) : left;

    m[(w - kInput) & kMask] = s;
    float& loopReturn = m[(w - kLoopReturnIn) & kMask];
    loopReturn = static_cast<float>(loopReturn + static_cast<double>(fbS) * m[(w - kSecondHalfEnd) & kMask]);
    StepSection(m, w, kD1, g1);
    StepSection(m, w, kD2, g2);
    StepSection(m, w, kD3, g3);
    StepSection(m, w, kD4, g4);
    m[(w - kSecondHalfIn) & kMask] =
        static_cast<float>(s + static_cast<double>(feedbackTarget) * m[(w - kFirstHalfEnd) & kMask]);
    StepSection(m, w, kD5, g5);
    StepSection(m, w, kD6, g6);

    auto cell = [m, w](uint32_t age) -> double { return m[(w - age) & kMask]; };
    const double wetLeft = kTapWeight * cell(kLeftTap1) - kTapWeight * cell(kLeftTap2) - kTapWeight * cell(kLeftTap3) +
                           kLongTapWeight * cell(kLeftTap4);
    if (channels == 2) {
      const double wetRight =
          kTapWeight * (cell(kRightTap1) + cell(kRightTap2) + cell(kRightTap3)) + kLongTapWeight * cell(kRightTap4);
      out[2 * f] = static_cast<float>(wet * wetLeft + static_cast<double>(dry) * left);
      out[2 * f + 1] = static_cast<float>(wet * wetRight + static_cast<double>(dry) * right);
    } else {
      out[f] = static_cast<float>(wet * wetLeft + static_cast<double>(dry) * left);
    }
    w = (w + 1) & kMask;
  }

  writeIndex_ = static_cast<int32_t>(w);
  feedbackSmoothed_ = fbS;
  diffusionSmoothed_ = d;
  wetSmoothed_ = wet;
  drySmoothed_ = dry;
  countdown_ = countdown;
}

}  // namespace veltrane
