#include "stages/ReverbStage.h"

#include <algorithm>
#include <cstddef>

#include "stages/LanePair.h"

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

// The oldest cell the loop touches; from this write position on, w - age
// cannot wrap for any age.
constexpr uint32_t kLargestAge = kSecondHalfEnd;
static_assert(kD5.lower <= kLargestAge && kD4.lower <= kLargestAge && kRightTap4 <= kLargestAge &&
                  kLeftTap4 <= kLargestAge && kRightTap2 <= kLargestAge && kD6.lower <= kLargestAge,
              "every age the loop reads lies within kLargestAge");

// Cells by age. Near the start of the memory w - age may wrap, so the index
// goes through the mask; from kLargestAge on it cannot, and the cells sit at
// fixed offsets below a pointer that advances by one a frame.
struct MaskedCells {
  float* m;
  uint32_t w;
  float& operator()(uint32_t age) const { return m[(w - age) & kMask]; }
  void Advance() { w = (w + 1) & kMask; }
};

struct DirectCells {
  float* p;
  float& operator()(uint32_t age) const { return p[-static_cast<ptrdiff_t>(age)]; }
  void Advance() { ++p; }
};

// Two sections at once, the first in the low lanes: their cells are
// disjoint, so stepping them side by side is stepping one after the other.
// Each lane rounds as the scalar section does.
template <class Cells>
inline void StepSections(const Cells& cell, const Section& first, const Section& second, const LanePair& g) {
  float& upper1 = cell(first.upper);
  float& lower1 = cell(first.lower);
  float& upper2 = cell(second.upper);
  float& lower2 = cell(second.lower);
  const LanePair upper = LanePair::FromFloats(&upper1, &upper2);
  const LanePair lower = (LanePair::FromFloats(&lower1, &lower2) - g * upper).RoundedToFloat();
  lower.StoreFloats(&lower1, &lower2);
  (upper + g * lower).StoreFloats(&upper1, &upper2);
}

// The values the loop carries from frame to frame, and the targets latched
// at the call's start.
struct LoopState {
  float feedbackTarget, diffusionTarget, mixTarget;
  float fbS, d, wet, dry;
  int32_t countdown;
  double g1, g2, g3, g4, g5, g6;
};

template <int32_t kChannels, class Cells>
void RunFrames(LoopState& st, Cells cell, const float* in, float* out, int32_t frames) {
  LoopState s = st;
  for (int32_t f = 0; f < frames; ++f) {
    if (s.countdown <= 0) {
      s.fbS = static_cast<float>(kSmoothOld * s.fbS + kSmoothNew * s.feedbackTarget);
      s.d = static_cast<float>(kSmoothOld * s.d + kSmoothNew * s.diffusionTarget);
      s.wet = static_cast<float>(kSmoothOld * s.wet + kSmoothNew * s.mixTarget);
      s.dry = static_cast<float>(1.0 - s.wet);
      s.g1 = kD1.scale * s.d;
      s.g2 = kD2.scale * s.d;
      s.g3 = kD3.scale * s.d;
      s.g4 = kD4.scale * s.d;
      s.g5 = kD5.scale * s.d;
      s.g6 = kD6.scale * s.d;
      s.countdown = kSmoothingPeriod;
    } else {
      --s.countdown;
    }

    const float left = kChannels == 2 ? in[2 * f] : in[f];
    const float right = kChannels == 2 ? in[2 * f + 1] : 0.0f;
    const float x = kChannels == 2 ? static_cast<float>(kStereoSum * (static_cast<double>(left) + right)) : left;

    cell(kInput) = x;
    float& loopReturn = cell(kLoopReturnIn);
    loopReturn = static_cast<float>(loopReturn + static_cast<double>(s.fbS) * cell(kSecondHalfEnd));
    StepSections(cell, kD1, kD2, LanePair::Of(s.g1, s.g2));
    StepSections(cell, kD3, kD4, LanePair::Of(s.g3, s.g4));
    cell(kSecondHalfIn) = static_cast<float>(x + static_cast<double>(s.feedbackTarget) * cell(kFirstHalfEnd));
    StepSections(cell, kD5, kD6, LanePair::Of(s.g5, s.g6));

    if (kChannels == 2) {
      // Both channels' taps in a lane pair, the left low. The left sum
      // 0.5 t1 - 0.5 t2 - 0.5 t3 is 0.5 x ((t1 - t2) - t3) to the bit, since
      // halving is exact for these values, and subtracting is adding the
      // negated value; so the left takes the right's steps on its taps 2 and
      // 3 with their signs turned.
      const LanePair turn = LanePair::Of(-1.0, 1.0);
      const LanePair t1 = LanePair::FromFloats(&cell(kLeftTap1), &cell(kRightTap1));
      const LanePair t2 = turn * LanePair::FromFloats(&cell(kLeftTap2), &cell(kRightTap2));
      const LanePair t3 = turn * LanePair::FromFloats(&cell(kLeftTap3), &cell(kRightTap3));
      const LanePair t4 = LanePair::FromFloats(&cell(kLeftTap4), &cell(kRightTap4));
      const LanePair wet = LanePair::Splat(kTapWeight) * (t1 + t2 + t3) + LanePair::Splat(kLongTapWeight) * t4;
      (LanePair::Splat(s.wet) * wet + LanePair::Splat(s.dry) * LanePair::FromFloats(in + 2 * f))
          .StoreFloats(out + 2 * f);
    } else {
      auto tap = [&cell](uint32_t age) -> double { return cell(age); };
      const double wetLeft = kTapWeight * tap(kLeftTap1) - kTapWeight * tap(kLeftTap2) - kTapWeight * tap(kLeftTap3) +
                             kLongTapWeight * tap(kLeftTap4);
      out[f] = static_cast<float>(s.wet * wetLeft + static_cast<double>(s.dry) * left);
    }
    cell.Advance();
  }
  st = s;
}

template <int32_t kChannels>
uint32_t RunSpans(LoopState& s, float* m, uint32_t w, const float* in, float* out, int32_t frames) {
  for (int32_t done = 0; done < frames;) {
    int32_t span;
    if (w < kLargestAge) {
      span = std::min<int32_t>(frames - done, static_cast<int32_t>(kLargestAge - w));
      RunFrames<kChannels>(s, MaskedCells{m, w}, in + done * kChannels, out + done * kChannels, span);
    } else {
      span = std::min<int32_t>(frames - done, static_cast<int32_t>(ReverbStage::kMemorySize - w));
      RunFrames<kChannels>(s, DirectCells{m + w}, in + done * kChannels, out + done * kChannels, span);
    }
    w = (w + static_cast<uint32_t>(span)) & kMask;
    done += span;
  }
  return w;
}

// One section on its own, as StepSections steps each lane.
inline void StepSectionPlain(const MaskedCells& cell, const Section& section, double g) {
  float& upper = cell(section.upper);
  float& lower = cell(section.lower);
  lower = static_cast<float>(lower - g * upper);
  upper = static_cast<float>(upper + g * lower);
}

// The frame loop of RunFrames in its plain form.
void RunFramesPlain(LoopState& s, MaskedCells cell, const float* in, float* out, int16_t channels, int32_t frames) {
  for (int32_t f = 0; f < frames; ++f) {
    if (s.countdown <= 0) {
      s.fbS = static_cast<float>(kSmoothOld * s.fbS + kSmoothNew * s.feedbackTarget);
      s.d = static_cast<float>(kSmoothOld * s.d + kSmoothNew * s.diffusionTarget);
      s.wet = static_cast<float>(kSmoothOld * s.wet + kSmoothNew * s.mixTarget);
      s.dry = static_cast<float>(1.0 - s.wet);
      s.countdown = kSmoothingPeriod;
    } else {
      --s.countdown;
    }
    const float left = in[f * channels];
    const float right = channels == 2 ? in[f * channels + 1] : 0.0f;
    const float x = channels == 2 ? static_cast<float>(kStereoSum * (static_cast<double>(left) + right)) : left;

    cell(kInput) = x;
    float& loopReturn = cell(kLoopReturnIn);
    loopReturn = static_cast<float>(loopReturn + static_cast<double>(s.fbS) * cell(kSecondHalfEnd));
    for (const Section* section : {&kD1, &kD2, &kD3, &kD4}) StepSectionPlain(cell, *section, section->scale * s.d);
    cell(kSecondHalfIn) = static_cast<float>(x + static_cast<double>(s.feedbackTarget) * cell(kFirstHalfEnd));
    for (const Section* section : {&kD5, &kD6}) StepSectionPlain(cell, *section, section->scale * s.d);

    auto tap = [&cell](uint32_t age) -> double { return cell(age); };
    const double wetLeft = kTapWeight * tap(kLeftTap1) - kTapWeight * tap(kLeftTap2) - kTapWeight * tap(kLeftTap3) +
                           kLongTapWeight * tap(kLeftTap4);
    out[f * channels] = static_cast<float>(s.wet * wetLeft + static_cast<double>(s.dry) * left);
    if (channels == 2) {
      const double wetRight = kTapWeight * tap(kRightTap1) + kTapWeight * tap(kRightTap2) +
                              kTapWeight * tap(kRightTap3) + kLongTapWeight * tap(kRightTap4);
      out[f * channels + 1] = static_cast<float>(s.wet * wetRight + static_cast<double>(s.dry) * right);
    }
    cell.Advance();
  }
}

}  // namespace

ReverbStage::ReverbStage(int32_t /*sampleRate*/, int32_t /*bytesPerSample*/, int32_t channels) : channels_(channels) {
  Reset();
}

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
// one ages every stored value by a frame without moving data (RunSpans
// splits the call where the masking is needed and where it is not). fbS, d, wet and
// dry are the smoothed loop gain, diffusion and mix, stepped a tenth of the
// way toward the targets latched at the call's start every 45th frame
// (countdown); the six section coefficients follow d and are refreshed only
// then. The feedback into the second half uses the latched target unsmoothed,
// so one trip round the loop has gain fbS x feedback.
void ReverbStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  RunLoop(channels, frames, [&](LoopState& s, float* m, uint32_t w) {
    return channels == 2 ? RunSpans<2>(s, m, w, in, out, frames) : RunSpans<1>(s, m, w, in, out, frames);
  });
}

void ReverbStage::ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames) {
  RunLoop(channels, frames, [&](LoopState& s, float* m, uint32_t w) {
    RunFramesPlain(s, MaskedCells{m, w}, in, out, channels, frames);
    return (w + static_cast<uint32_t>(frames)) & kMask;
  });
}

// The loop's state taken from the stage, handed to `run` with the memory and
// the write position, and stored back with the position run returns.
template <class Run>
void ReverbStage::RunLoop(int16_t channels, int32_t frames, Run run) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  LoopState s{};
  s.feedbackTarget = feedback_;
  s.diffusionTarget = static_cast<float>(kDiffusionRange * diffusion_);
  s.mixTarget = mix_;
  s.fbS = feedbackSmoothed_;
  s.d = diffusionSmoothed_;
  s.wet = wetSmoothed_;
  s.dry = drySmoothed_;
  s.countdown = countdown_;
  s.g1 = kD1.scale * s.d;
  s.g2 = kD2.scale * s.d;
  s.g3 = kD3.scale * s.d;
  s.g4 = kD4.scale * s.d;
  s.g5 = kD5.scale * s.d;
  s.g6 = kD6.scale * s.d;

  const uint32_t end = run(s, memory_.data(), static_cast<uint32_t>(writeIndex_));

  writeIndex_ = static_cast<int32_t>(end);
  feedbackSmoothed_ = s.fbS;
  diffusionSmoothed_ = s.d;
  wetSmoothed_ = s.wet;
  drySmoothed_ = s.dry;
  countdown_ = s.countdown;
}

}  // namespace veltrane
