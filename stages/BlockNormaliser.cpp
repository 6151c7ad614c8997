#include "stages/BlockNormaliser.h"

#include <algorithm>
#include <cmath>

#include "stages/LanePair.h"
#include "stages/StageConstants.h"

namespace veltrane {

namespace {

constexpr double kReleaseMs = 100.0;
constexpr double kThresholdDb = 0.0;

}  // namespace

BlockNormaliser::BlockNormaliser(float sampleRate) {
  Reinit(sampleRate);
}

void BlockNormaliser::Reinit(float sampleRate) {
  const double r = 1.0 - std::exp(-stage::kReleaseTimeConstants /
                                  (static_cast<double>(sampleRate) * kReleaseMs * stage::kMsToSeconds / kBlockFrames));
  releaseNew_ = static_cast<float>(r);
  releaseOld_ = static_cast<float>(1.0 - releaseNew_);
  threshold_ = static_cast<float>(std::pow(10.0, kThresholdDb * stage::kDbToExponent));
  makeup_ = static_cast<float>(1.0 / threshold_);

  window_.assign(kBlockFrames, 0.0f);
  bufferA_.assign(kBufferLength, 0.0f);
  bufferB_.assign(kBufferLength, 0.0f);
  LookAheadLimiter<float>::MakeWindow(window_.data(), stage::kPi);
  windowPairs_.assign(2 * kBlockFrames, 0.0);
  for (int32_t k = 0; k < kBlockFrames; ++k) windowPairs_[2 * k] = windowPairs_[2 * k + 1] = window_[k];
  Reset();
}

void BlockNormaliser::Reset() {
  blocks_ = LookAheadBlocks<float>{};
  std::fill(bufferA_.begin(), bufferA_.end(), 0.0f);
  std::fill(bufferB_.begin(), bufferB_.end(), 0.0f);
}

BlockNormaliser::Cursor BlockNormaliser::Begin() {
  return Cursor{window_.data(), bufferA_.data(), bufferB_.data(),    blocks_, threshold_, makeup_,
                releaseNew_,    releaseOld_,     windowPairs_.data()};
}

void BlockNormaliser::End(const Cursor& cursor) {
  blocks_ = cursor.blocks;
}

// Between two block ends a step only reads, writes and tracks the peaks, so
// a run of steps that ends no block is a plain loop over locals. The indices
// stay half a block apart and below kBlockFrames between steps, so a run of
// span steps where span is the distance to the nearer block end ends no block
// before its last step; that last step goes through Step, which handles the
// end. The peak update is Write's: h > peak or -h > peak with peak >= 0 is
// |h| > peak, and NaN leaves the peak alone either way.
template <int32_t kStride>
void BlockNormaliser::Cursor::RunStrided(float* samples, double* divisors, int32_t n) {
  int32_t done = 0;
  while (done < n) {
    const int32_t toEndA = kBlockFrames - blocks.a.index;
    const int32_t toEndB = kBlockFrames - blocks.b.index;
    int32_t span = toEndA < toEndB ? toEndA : toEndB;
    if (span > n - done) span = n - done;
    if (span < 1) span = 1;
    const int32_t straight = span - 1;
    float* const a = bufferA + blocks.a.position + 1;
    float* const b = bufferB + blocks.b.position + 1;
    const float* const wa = window + blocks.a.index;
    const float* const wb = window + blocks.b.index;
    const double ga = blocks.a.gain;
    const double gb = blocks.b.gain;
    float* const h = samples + done * kStride;
    double* const d = divisors + done * kStride;
    LookAheadLimiter<float>::RunSpan<1, kStride>(h, h, a, b, wa, wb, straight, blocks.a.peak, blocks.b.peak);
    // The gains stay as they are until the next block end, so the divisors
    // of the run follow from the window alone.
    for (int32_t i = 0; i < straight; ++i) {
      d[i * kStride] = static_cast<double>(wb[i + 1]) * gb + static_cast<double>(wa[i + 1]) * ga;
    }
    blocks.a.position += straight;
    blocks.b.position += straight;
    blocks.a.index += straight;
    blocks.b.index += straight;
    h[straight * kStride] = Step(h[straight * kStride]);
    d[straight * kStride] = Divisor();
    done += span;
  }
}

template void BlockNormaliser::Cursor::RunStrided<1>(float*, double*, int32_t);
template void BlockNormaliser::Cursor::RunStrided<2>(float*, double*, int32_t);

// The steps of a run that ends no block, both cursors in step, in the lanes
// of pairs: the left channel in the low lanes, the right in the high ones.
void BlockNormaliser::RunPairStraight(Cursor& left, Cursor& right, float* h, double* d, int32_t straight) {
  float* const la = left.bufferA + left.blocks.a.position + 1;
  float* const lb = left.bufferB + left.blocks.b.position + 1;
  float* const ra = right.bufferA + right.blocks.a.position + 1;
  float* const rb = right.bufferB + right.blocks.b.position + 1;
  const double* const wa = left.windowPairs + 2 * left.blocks.a.index;
  const double* const wb = left.windowPairs + 2 * left.blocks.b.index;
  const float* const windowA = left.window + left.blocks.a.index;
  const float* const windowB = left.window + left.blocks.b.index;
  const LanePair ga = LanePair::Of(left.blocks.a.gain, right.blocks.a.gain);
  const LanePair gb = LanePair::Of(left.blocks.b.gain, right.blocks.b.gain);
  FloatPair pa = FloatPair::Of(left.blocks.a.peak, right.blocks.a.peak);
  FloatPair pb = FloatPair::Of(left.blocks.b.peak, right.blocks.b.peak);
  for (int32_t i = 0; i < straight; ++i) {
    // Windows, gains and samples are floats: the products and the read-out
    // sum are float operations, and the divisor's two exact products fuse
    // with their sum.
    const FloatPair x = FloatPair::Load(&h[2 * i]);
    const FloatPair r = FloatPair::Of(la[i], ra[i]) + FloatPair::Of(lb[i], rb[i]);
    const FloatPair magnitude = x.Abs();
    pa = FloatPair::Max(magnitude, pa);
    pb = FloatPair::Max(magnitude, pb);
    (FloatPair::Splat(windowA[i]) * x).Store(&la[i], &ra[i]);
    (FloatPair::Splat(windowB[i]) * x).Store(&lb[i], &rb[i]);
    r.Store(&h[2 * i]);
    LanePair::MulAdd(LanePair::FromDoubles(wb + 2 * i + 2), gb, LanePair::FromDoubles(wa + 2 * i + 2) * ga)
        .StoreDoubles(&d[2 * i]);
  }
  left.blocks.a.peak = pa.Lo();
  right.blocks.a.peak = pa.Hi();
  left.blocks.b.peak = pb.Lo();
  right.blocks.b.peak = pb.Hi();
  for (Cursor* c : {&left, &right}) {
    c->blocks.a.position += straight;
    c->blocks.b.position += straight;
    c->blocks.a.index += straight;
    c->blocks.b.index += straight;
  }
}

// The straight runs of Run with the left channel in the low lanes and the
// right in the high ones: the same reads, writes, peaks and divisors, each
// lane computed as Run computes it (a float product or sum rounds the same
// whether formed in float or formed in double and rounded). The last step
// of each run goes through each cursor's Step.
void BlockNormaliser::RunPair(Cursor& left, Cursor& right, float* samples, double* divisors, int32_t n) {
  // Every normaliser builds the same window (the rate does not enter it), so
  // the left cursor's serves both; each has its own copy, so comparing the
  // pointers would never find two cursors in step.
  const bool inStep = left.blocks.a.position == right.blocks.a.position &&
                      left.blocks.b.position == right.blocks.b.position &&
                      left.blocks.a.index == right.blocks.a.index && left.blocks.b.index == right.blocks.b.index;
  if (!inStep) {
    left.RunStrided<2>(samples, divisors, n);
    right.RunStrided<2>(samples + 1, divisors + 1, n);
    return;
  }
  int32_t done = 0;
  while (done < n) {
    const int32_t toEndA = kBlockFrames - left.blocks.a.index;
    const int32_t toEndB = kBlockFrames - left.blocks.b.index;
    int32_t span = toEndA < toEndB ? toEndA : toEndB;
    if (span > n - done) span = n - done;
    if (span < 1) span = 1;
    const int32_t straight = span - 1;
    float* const h = samples + 2 * done;
    double* const d = divisors + 2 * done;
    RunPairStraight(left, right, h, d, straight);
    h[2 * straight] = left.Step(h[2 * straight]);
    d[2 * straight] = left.Divisor();
    h[2 * straight + 1] = right.Step(h[2 * straight + 1]);
    d[2 * straight + 1] = right.Divisor();
    done += span;
  }
}

}  // namespace veltrane
