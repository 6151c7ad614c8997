#include "stages/LimiterStage.h"

#include <algorithm>
#include <cmath>

#include "stages/StageConstants.h"

namespace veltrane {

namespace {

// The limiter's window is built from pi rounded to twelve digits; its last
// bits differ from a window on the double nearest pi, so it stays.
constexpr double kWindowPi = 3.14159265359;

}  // namespace

LimiterStage::LimiterStage(int32_t sampleRate, int32_t /*bytesPerSample*/, int32_t channels)
    : sampleRate_(sampleRate), channels_(channels) {
  Reinit();
  Reset();
}

void LimiterStage::Reinit() {
  ceiling_ = 1.0f;
  threshold_ = 1.0f;
  LookAheadLimiter<double>::MakeWindow(window_.data(), kWindowPi);
  // The release is counted in whole blocks per second.
  const int32_t blocksPerSecond = sampleRate_ / kBlockFrames;
  double r = 1.0;
  if (releaseTimeMs_ > 0.0f) {
    r = 1.0 - std::exp(-stage::kReleaseTimeConstants /
                       (static_cast<double>(releaseTimeMs_) * blocksPerSecond * stage::kMsToSeconds));
    r = std::min(std::max(r, 0.0), 1.0);
  }
  releaseNew_ = r;
  releaseOld_ = 1.0 - r;
  ceiling_ = static_cast<float>(std::pow(10.0, ceilingDb_ * stage::kDbToExponent));
}

void LimiterStage::Reset() {
  blocks_ = LookAheadBlocks<double>{};
  bufferA_.fill(0.0f);
  bufferB_.fill(0.0f);
}

// State while the loop runs, in the locals a and b (one per block buffer;
// see LookAheadBlock), the peak taken over both channels. Each frame first
// reads the entry it is about to overwrite in both buffers -- the sum is the
// frame of 512 frames ago, already scaled by the gains of the two blocks that
// held it -- and then writes the new frame's windowed copies there. The
// indices stay 256 apart, so at most one block ends per frame, and since the
// window pair sums to 1 the output is the input delayed 512 frames times a
// gain cross-faded between overlapping blocks.
void LimiterStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  const float k = static_cast<float>(static_cast<double>(ceiling_) / threshold_);
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  // Stereo channels share the limiter: one block holds both.
  const LookAheadLimiter<double> limiter{releaseNew_, releaseOld_, threshold_, k};
  const float* window = window_.data();
  LookAheadBlock<double> a = blocks_.a;
  LookAheadBlock<double> b = blocks_.b;
  const int32_t entries = kBlockFrames * channels;

  // Between two block ends a frame only reads, writes and tracks the peaks,
  // so the frames up to the nearer block end run as one straight span and
  // the block ends follow it.
  for (int32_t done = 0; done < frames;) {
    int32_t span = std::min(kBlockFrames - a.index, kBlockFrames - b.index);
    span = std::max(1, std::min(span, frames - done));
    float* const da = bufferA_.data() + a.position + 1;
    float* const db = bufferB_.data() + b.position + 1;
    const float* const wa = window + a.index;
    const float* const wb = window + b.index;
    if (channels == 1) {
      LookAheadLimiter<double>::RunSpan<1>(in + done, out + done, da, db, wa, wb, span, a.peak, b.peak);
    } else {
      LookAheadLimiter<double>::RunSpan<2>(in + 2 * done, out + 2 * done, da, db, wa, wb, span, a.peak, b.peak);
    }
    a.position += channels * span;
    b.position += channels * span;
    a.index += span;
    b.index += span;
    done += span;
    // A completed block is scaled in place, so it is read out already
    // scaled during the next 512 frames.
    if (a.index >= kBlockFrames) limiter.EndBlock(bufferA_.data(), entries, a);
    if (b.index >= kBlockFrames) limiter.EndBlock(bufferB_.data(), entries, b);
  }

  blocks_.a = a;
  blocks_.b = b;
}

}  // namespace veltrane
