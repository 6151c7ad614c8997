#include "stages/ReverbStage.h"

#include <algorithm>
#include <cstddef>

#include "stages/LanePair.h"
#include "stages/LaneQuad.h"
#include "stages/StageConstants.h"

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

// Cells by age: the value `age` frames old lives at (w - age) & kMask.
struct MaskedCells {
  float* m;
  uint32_t w;
  float& operator()(uint32_t age) const { return m[(w - age) & kMask]; }
  void Advance() { w = (w + 1) & kMask; }
};

// Every age a frame touches. A run of frames from write position w finds
// the cells of one age at consecutive places until w - age wraps to the top
// of the memory, which happens where w reaches the age.
constexpr uint32_t kAges[] = {kInput,        kLoopReturnIn, kD1.upper,  kD2.upper,     kD2.lower, kD3.upper,  kD3.lower,
                              kD1.lower,     kRightTap3,    kLeftTap2,  kD4.upper,     kD4.lower, kRightTap1, kLeftTap1,
                              kFirstHalfEnd, kSecondHalfIn, kD5.upper,  kD6.upper,     kD6.lower, kD5.lower,  kLeftTap3,
                              kRightTap2,    kLeftTap4,     kRightTap4, kSecondHalfEnd};

// How many frames from write position w on keep every age's cells at
// consecutive places.
int32_t ContiguousFrom(uint32_t w) {
  uint32_t frames = ReverbStage::kMemorySize;
  for (uint32_t age : kAges) {
    const uint32_t untilWrap = (age - w) & kMask;
    if (untilWrap != 0 && untilWrap < frames) frames = untilWrap;
  }
  return static_cast<int32_t>(frames);
}

// The values the loop carries from frame to frame, and the targets latched
// at the call's start.
struct LoopState {
  float feedbackTarget, diffusionTarget, mixTarget;
  float fbS, d, wet, dry;
  int32_t countdown;
};

// The longest run of frames between two smoothing steps.
constexpr int32_t kRunFrames = kSmoothingPeriod + 1;

// Element access for ByLanes: a vector of consecutive elements (four where
// the processor has 256-bit vectors, else two), or a last odd one in the low
// lane of a pair beside a zero. The stereo forms load and store the frames'
// left and right samples, interleaved in memory, as two vectors.
struct TwoLanes {
  using V = LanePair;
  static V Splat(double v) { return LanePair::Splat(v); }
  static V Load(const float* p) { return LanePair::FromFloats(p); }
  static void Store(const V& v, float* p) { v.StoreFloats(p); }
  static void LoadStereo(const float* p, V& left, V& right) {
    left = LanePair::FromFloats(p, p + 2);
    right = LanePair::FromFloats(p + 1, p + 3);
  }
  static void StoreStereo(const V& left, const V& right, float* p) {
    left.StoreFloats(p, p + 2);
    right.StoreFloats(p + 1, p + 3);
  }
};
struct LowLane {
  using V = LanePair;
  static V Splat(double v) { return LanePair::Splat(v); }
  static V Load(const float* p) { return LanePair::Of(*p, 0.0); }
  static void Store(const V& v, float* p) { v.StoreLoFloat(p); }
  static void LoadStereo(const float* p, V& left, V& right) {
    left = LanePair::Of(p[0], 0.0);
    right = LanePair::Of(p[1], 0.0);
  }
  static void StoreStereo(const V& left, const V& right, float* p) {
    left.StoreLoFloat(p);
    right.StoreLoFloat(p + 1);
  }
};
#if VELTRANE_LANE_QUAD
struct FourLanes {
  using V = LaneQuad;
  static V Splat(double v) { return LaneQuad::Splat(v); }
  static V Load(const float* p) { return LaneQuad::FromFloats(p); }
  static void Store(const V& v, float* p) { v.StoreFloats(p); }
  static void LoadStereo(const float* p, V& left, V& right) { LaneQuad::FromStereo(p, left, right); }
  static void StoreStereo(const V& left, const V& right, float* p) { LaneQuad::StoreStereo(left, right, p); }
};
#endif

template <class Body>
inline void ByLanes(int32_t n, Body body) {
  int32_t k = 0;
#if VELTRANE_LANE_QUAD
  for (; k + 4 <= n; k += 4) body(k, FourLanes{});
#endif
  for (; k + 2 <= n; k += 2) body(k, TwoLanes{});
  if (k < n) body(k, LowLane{});
}

// n frames (at most kRunFrames, so the coefficients hold throughout) from
// write position w, where no age's cells wrap. Each of the frame's steps
// runs as a pass over all n frames, in the frame's own order. That gives
// every cell the same values: a cell is touched by the steps of ever larger
// ages as it ages, and where a later step of the frame touches a younger
// cell than an earlier step (the taps at 1599/1600 after the section at
// 1742, the taps at 6000/6007 after the feed at 6645, 6646 and 6647, the
// section at 1345 after the one at 1541), the two ages are more than
// kRunFrames apart, so within one run the earlier step never reaches that
// cell first. No pass reads a cell where an earlier frame of the same pass
// wrote it (the feed of the second half reads at 6645 what the next frame
// overwrites at 6646, and a vector loads before it stores), so the frames
// of a pass go through the lanes of a vector four or two at a time, each
// lane computing exactly what the frame loop computes.
// The cell of age `age` behind the write position w.
inline float* CellAt(float* m, uint32_t w, uint32_t age) {
  return m + ((w - age) & kMask);
}

// The pass in: each frame's input (for stereo the channels' weighted sum)
// into the input cell and into x, for the feed of the second half.
template <int32_t kChannels>
void TakeInput(const float* in, float* input, float* x, int32_t n) {
  if (kChannels == 2) {
    ByLanes(n, [&](int32_t k, auto lanes) {
      using Lanes = decltype(lanes);
      typename Lanes::V left, right;
      Lanes::LoadStereo(in + 2 * k, left, right);
      const auto sum = Lanes::Splat(kStereoSum) * (left + right);
      Lanes::Store(sum, x + k);
      Lanes::Store(sum, input + k);
    });
  } else {
    for (int32_t k = 0; k < n; ++k) input[k] = x[k] = in[k];
  }
}

// The passes through the network: the loop's return fed back, the first
// four sections, the second half fed from the first and the input, its two
// sections.
inline void RunNetwork(const LoopState& s, float* m, uint32_t w, const float* x, int32_t n) {
  auto at = [m, w](uint32_t age) { return CellAt(m, w, age); };
  auto feed = [n](float* target, const float* source, const float* add, double gain) {
    ByLanes(n, [&](int32_t k, auto lanes) {
      using Lanes = decltype(lanes);
      Lanes::Store(Lanes::Load(add + k) + Lanes::Splat(gain) * Lanes::Load(source + k), target + k);
    });
  };
  auto section = [n, &at](const Section& sec, double d) {
    float* const upper = at(sec.upper);
    float* const lower = at(sec.lower);
    const double g = sec.scale * d;
    ByLanes(n, [&](int32_t k, auto lanes) {
      using Lanes = decltype(lanes);
      const auto gain = Lanes::Splat(g);
      const auto u = Lanes::Load(upper + k);
      const auto l = (Lanes::Load(lower + k) - gain * u).RoundedToFloat();
      Lanes::Store(l, lower + k);
      Lanes::Store(u + gain * l, upper + k);
    });
  };

  float* const loopReturn = at(kLoopReturnIn);
  feed(loopReturn, at(kSecondHalfEnd), loopReturn, s.fbS);
  section(kD1, s.d);
  section(kD2, s.d);
  section(kD3, s.d);
  section(kD4, s.d);
  feed(at(kSecondHalfIn), at(kFirstHalfEnd), x, s.feedbackTarget);
  section(kD5, s.d);
  section(kD6, s.d);
}

// The pass out: the taps' weighted sums, mixed wet with the dry input.
template <int32_t kChannels>
void MixTaps(const LoopState& s, float* m, uint32_t w, const float* in, float* out, int32_t n) {
  auto at = [m, w](uint32_t age) { return CellAt(m, w, age); };
  const double wet = s.wet;
  const double dry = s.dry;
  const float *l1 = at(kLeftTap1), *l2 = at(kLeftTap2), *l3 = at(kLeftTap3), *l4 = at(kLeftTap4);
  const float *r1 = at(kRightTap1), *r2 = at(kRightTap2), *r3 = at(kRightTap3), *r4 = at(kRightTap4);
  ByLanes(n, [&](int32_t k, auto lanes) {
    using Lanes = decltype(lanes);
    const auto tapWeight = Lanes::Splat(kTapWeight);
    const auto longTapWeight = Lanes::Splat(kLongTapWeight);
    const auto wetLeft = tapWeight * Lanes::Load(l1 + k) - tapWeight * Lanes::Load(l2 + k) -
                         tapWeight * Lanes::Load(l3 + k) + longTapWeight * Lanes::Load(l4 + k);
    if (kChannels == 2) {
      const auto wetRight = tapWeight * Lanes::Load(r1 + k) + tapWeight * Lanes::Load(r2 + k) +
                            tapWeight * Lanes::Load(r3 + k) + longTapWeight * Lanes::Load(r4 + k);
      typename Lanes::V left, right;
      Lanes::LoadStereo(in + 2 * k, left, right);
      Lanes::StoreStereo(Lanes::Splat(wet) * wetLeft + Lanes::Splat(dry) * left,
                         Lanes::Splat(wet) * wetRight + Lanes::Splat(dry) * right, out + 2 * k);
    } else {
      Lanes::Store(Lanes::Splat(wet) * wetLeft + Lanes::Splat(dry) * Lanes::Load(in + k), out + k);
    }
  });
}

template <int32_t kChannels>
void RunPasses(const LoopState& s, float* m, uint32_t w, const float* in, float* out, int32_t n) {
  float x[kRunFrames];
  TakeInput<kChannels>(in, CellAt(m, w, kInput), x, n);
  RunNetwork(s, m, w, x, n);
  MixTaps<kChannels>(s, m, w, in, out, n);
}

// The smoothing step of every 45th frame.
inline void Smooth(LoopState& s) {
  s.fbS = static_cast<float>(kSmoothOld * s.fbS + kSmoothNew * s.feedbackTarget);
  s.d = static_cast<float>(kSmoothOld * s.d + kSmoothNew * s.diffusionTarget);
  s.wet = static_cast<float>(kSmoothOld * s.wet + kSmoothNew * s.mixTarget);
  s.dry = static_cast<float>(1.0 - s.wet);
}

// The call in runs that end at every smoothing step and wherever some age's
// cells wrap. The countdown counts the frames left before the next step; a
// step sets it to the 45 frames that step starts.
template <int32_t kChannels>
uint32_t RunSpans(LoopState& s, float* m, uint32_t w, const float* in, float* out, int32_t frames) {
  int32_t contiguous = ContiguousFrom(w);
  for (int32_t done = 0; done < frames;) {
    if (s.countdown <= 0) {
      Smooth(s);
      s.countdown = kSmoothingPeriod + 1;
    }
    const int32_t n = std::min(std::min(s.countdown, frames - done), contiguous);
    RunPasses<kChannels>(s, m, w, in + done * kChannels, out + done * kChannels, n);
    s.countdown -= n;
    w = (w + static_cast<uint32_t>(n)) & kMask;
    done += n;
    contiguous -= n;
    if (contiguous == 0) contiguous = ContiguousFrom(w);
  }
  return w;
}

// One section on its own: the lower cell first, then the upper.
inline void StepSectionPlain(const MaskedCells& cell, const Section& section, double g) {
  float& upper = cell(section.upper);
  float& lower = cell(section.lower);
  lower = static_cast<float>(lower - g * upper);
  upper = static_cast<float>(upper + g * lower);
}

// The frame loop, every step of a frame before the next frame.
void RunFramesPlain(LoopState& s, MaskedCells cell, const float* in, float* out, int16_t channels, int32_t frames) {
  for (int32_t f = 0; f < frames; ++f) {
    if (stage::GlideDue(s.countdown, kSmoothingPeriod)) {
      s.fbS = static_cast<float>(kSmoothOld * s.fbS + kSmoothNew * s.feedbackTarget);
      s.d = static_cast<float>(kSmoothOld * s.d + kSmoothNew * s.diffusionTarget);
      s.wet = static_cast<float>(kSmoothOld * s.wet + kSmoothNew * s.mixTarget);
      s.dry = static_cast<float>(1.0 - s.wet);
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
// one ages every stored value by a frame without moving data (RunSpans cuts
// the call into runs in which each age's cells lie at consecutive places).
// fbS, d, wet and dry are the smoothed loop gain, diffusion and mix, stepped a
// tenth of the way toward the targets latched at the call's start every 45th
// frame (countdown); the six section coefficients follow d. The feedback
// into the second half uses the latched target unsmoothed, so one trip round
// the loop has gain fbS x feedback.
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

  const uint32_t end = run(s, memory_.data(), static_cast<uint32_t>(writeIndex_));

  writeIndex_ = static_cast<int32_t>(end);
  feedbackSmoothed_ = s.fbS;
  diffusionSmoothed_ = s.d;
  wetSmoothed_ = s.wet;
  drySmoothed_ = s.dry;
  countdown_ = s.countdown;
}

}  // namespace veltrane
