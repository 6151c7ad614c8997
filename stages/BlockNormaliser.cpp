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
  positionA_ = -1;
  indexA_ = 0;
  // Block B starts half-way through its window, writing into the upper half
  // of its buffer; that partial block is never read back.
  positionB_ = kBlockFrames - 1;
  indexB_ = kBlockFrames / 2;
  peakA_ = peakB_ = 0.0f;
  envelopeA_ = envelopeB_ = 0.0f;
  gainA_ = gainB_ = 1.0f;
  std::fill(bufferA_.begin(), bufferA_.end(), 0.0f);
  std::fill(bufferB_.begin(), bufferB_.end(), 0.0f);
}

BlockNormaliser::Cursor BlockNormaliser::Begin() {
  return Cursor{window_.data(), bufferA_.data(), bufferB_.data(), positionA_,  positionB_,  indexA_,
                indexB_,        peakA_,          peakB_,          envelopeA_,  envelopeB_,  gainA_,
                gainB_,         threshold_,      makeup_,         releaseNew_, releaseOld_, windowPairs_.data()};
}

void BlockNormaliser::End(const Cursor& cursor) {
  positionA_ = cursor.positionA;
  positionB_ = cursor.positionB;
  indexA_ = cursor.indexA;
  indexB_ = cursor.indexB;
  peakA_ = cursor.peakA;
  peakB_ = cursor.peakB;
  envelopeA_ = cursor.envelopeA;
  envelopeB_ = cursor.envelopeB;
  gainA_ = cursor.gainA;
  gainB_ = cursor.gainB;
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
    const int32_t toEndA = kBlockFrames - indexA;
    const int32_t toEndB = kBlockFrames - indexB;
    int32_t span = toEndA < toEndB ? toEndA : toEndB;
    if (span > n - done) span = n - done;
    if (span < 1) span = 1;
    const int32_t straight = span - 1;
    float* const a = bufferA + positionA + 1;
    float* const b = bufferB + positionB + 1;
    const float* const wa = window + indexA;
    const float* const wb = window + indexB;
    const double ga = gainA;
    const double gb = gainB;
    float* const h = samples + done * kStride;
    double* const d = divisors + done * kStride;
    LookAheadLimiter<float>::RunSpan<1, kStride>(h, h, a, b, wa, wb, straight, peakA, peakB);
    // The gains stay as they are until the next block end, so the divisors
    // of the run follow from the window alone.
    for (int32_t i = 0; i < straight; ++i) {
      d[i * kStride] = static_cast<double>(wb[i + 1]) * gb + static_cast<double>(wa[i + 1]) * ga;
    }
    positionA += straight;
    positionB += straight;
    indexA += straight;
    indexB += straight;
    h[straight * kStride] = Step(h[straight * kStride]);
    d[straight * kStride] = Divisor();
    done += span;
  }
}

template void BlockNormaliser::Cursor::RunStrided<1>(float*, double*, int32_t);
template void BlockNormaliser::Cursor::RunStrided<2>(float*, double*, int32_t);

// The straight runs of Run with the left channel in the low lanes and the
// right in the high ones: the same reads, writes, peaks and divisors, each
// lane computed as Run computes it (a float product or sum rounds the same
// whether formed in float or formed in double and rounded). The last step
// of each run goes through each cursor's Step.
void BlockNormaliser::RunPair(Cursor& left, Cursor& right, float* samples, double* divisors, int32_t n) {
  // Every normaliser builds the same window (the rate does not enter it), so
  // the left cursor's serves both; each has its own copy, so comparing the
  // pointers would never find two cursors in step.
  const bool inStep = left.positionA == right.positionA && left.positionB == right.positionB &&
                      left.indexA == right.indexA && left.indexB == right.indexB;
  if (!inStep) {
    left.RunStrided<2>(samples, divisors, n);
    right.RunStrided<2>(samples + 1, divisors + 1, n);
    return;
  }
  int32_t done = 0;
  while (done < n) {
    const int32_t toEndA = kBlockFrames - left.indexA;
    const int32_t toEndB = kBlockFrames - left.indexB;
    int32_t span = toEndA < toEndB ? toEndA : toEndB;
    if (span > n - done) span = n - done;
    if (span < 1) span = 1;
    const int32_t straight = span - 1;
    float* const la = left.bufferA + left.positionA + 1;
    float* const lb = left.bufferB + left.positionB + 1;
    float* const ra = right.bufferA + right.positionA + 1;
    float* const rb = right.bufferB + right.positionB + 1;
    const double* const wa = left.windowPairs + 2 * left.indexA;
    const double* const wb = left.windowPairs + 2 * left.indexB;
    const float* const windowA = left.window + left.indexA;
    const float* const windowB = left.window + left.indexB;
    const LanePair ga = LanePair::Of(left.gainA, right.gainA);
    const LanePair gb = LanePair::Of(left.gainB, right.gainB);
    FloatPair pa = FloatPair::Of(left.peakA, right.peakA);
    FloatPair pb = FloatPair::Of(left.peakB, right.peakB);
    float* const h = samples + 2 * done;
    double* const d = divisors + 2 * done;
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
    left.peakA = pa.Lo();
    right.peakA = pa.Hi();
    left.peakB = pb.Lo();
    right.peakB = pb.Hi();
    for (Cursor* c : {&left, &right}) {
      c->positionA += straight;
      c->positionB += straight;
      c->indexA += straight;
      c->indexB += straight;
    }
    h[2 * straight] = left.Step(h[2 * straight]);
    d[2 * straight] = left.Divisor();
    h[2 * straight + 1] = right.Step(h[2 * straight + 1]);
    d[2 * straight + 1] = right.Divisor();
    done += span;
  }
}

}  // namespace veltrane
