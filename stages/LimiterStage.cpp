#include "stages/LimiterStage.h"

#include <algorithm>
#include <cmath>

#include "stages/StageConstants.h"

namespace veltrane {

namespace {

// The limiter's window is built from pi rounded to twelve digits; its last
// bits differ from a window on the double nearest pi, so it stays.
constexpr double kWindowPi = 3.14159265359;

// One of the two block buffers while Process runs.
struct Block {
  float* data;
  int32_t position;
  int32_t index;
  float peak;
  double envelope;
  float gain;

  // Stores the windowed copy of x and tracks the block's peak magnitude.
  void Write(float x, float weight) {
    if (x > peak) {
      peak = x;
    } else if (-x > peak) {
      peak = -x;
    }
    data[position] = weight * x;
  }

  // The block just completed: scaled in place, so it is read out already
  // scaled during the next 512 frames; the next block starts.
  void End(int32_t entries, const LookAheadLimiter<double>& limiter) {
    index = 0;
    position = -1;
    limiter.EndBlock(data, entries, peak, envelope, gain);
  }
};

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
  peakA_ = peakB_ = 0.0f;
  envelopeA_ = envelopeB_ = 0.0;
  positionA_ = -1;
  indexA_ = 0;
  // Buffer B runs half a block behind A; its first partial block starts in
  // the upper half of the buffer.
  positionB_ = kBlockFrames - 1;
  indexB_ = kBlockFrames / 2;
  bufferA_.fill(0.0f);
  bufferB_.fill(0.0f);
}

// State while the loop runs, in the locals a and b (one per block buffer):
// position is the buffer entry last written (-1: the next write goes to entry
// 0), index the frame within the running block and so the window entry, peak
// the largest magnitude written into the running block by either channel,
// envelope the smoothed block peak, gain the gain applied at the last block
// end. Each frame first reads the entry it is about to overwrite in both
// buffers -- the sum is the frame of 512 frames ago, already scaled by the
// gains of the two blocks that held it -- and then writes the new frame's
// windowed copies there. The indices stay 256 apart, so at most one block
// ends per frame, and since the window pair sums to 1 the output is the input
// delayed 512 frames times a gain cross-faded between overlapping blocks.
void LimiterStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  const float k = static_cast<float>(static_cast<double>(ceiling_) / threshold_);
  if (frames <= 0 || (channels != 1 && channels != 2)) return;

  // Stereo channels share the limiter: one block holds both.
  const LookAheadLimiter<double> limiter{releaseNew_, releaseOld_, threshold_, k};
  const float* window = window_.data();
  Block a{bufferA_.data(), positionA_, indexA_, peakA_, envelopeA_, gainA_};
  Block b{bufferB_.data(), positionB_, indexB_, peakB_, envelopeB_, gainB_};
  const int32_t entries = kBlockFrames * channels;

  if (channels == 1) {
    for (int32_t f = 0; f < frames; ++f) {
      const float x = in[f];
      ++a.position;
      ++b.position;
      const float r = a.data[a.position] + b.data[b.position];
      a.Write(x, window[a.index]);
      if (++a.index >= kBlockFrames) a.End(entries, limiter);
      b.Write(x, window[b.index]);
      if (++b.index >= kBlockFrames) b.End(entries, limiter);
      out[f] = r;
    }
  } else {
    // Between two block ends a frame only reads, writes and tracks the peak,
    // so the frames up to the nearer block end run as one straight loop with
    // the state in locals, and the block ends follow it. Entries are still
    // read before they are rewritten; the peak is the largest magnitude
    // either way (peaks are never negative, so -x > peak is |x| > peak).
    for (int32_t done = 0; done < frames;) {
      int32_t span = std::min(kBlockFrames - a.index, kBlockFrames - b.index);
      span = std::max(1, std::min(span, frames - done));
      float* const da = a.data + a.position + 1;
      float* const db = b.data + b.position + 1;
      const float* const wa = window + a.index;
      const float* const wb = window + b.index;
      const float* const x = in + 2 * done;
      float* const y = out + 2 * done;
      float pa = a.peak;
      float pb = b.peak;
      for (int32_t f = 0; f < span; ++f) {
        const float xl = x[2 * f];
        const float xr = x[2 * f + 1];
        const float rl = da[2 * f] + db[2 * f];
        const float rr = da[2 * f + 1] + db[2 * f + 1];
        const float ml = std::fabs(xl);
        const float mr = std::fabs(xr);
        pa = ml > pa ? ml : pa;
        pb = ml > pb ? ml : pb;
        pa = mr > pa ? mr : pa;
        pb = mr > pb ? mr : pb;
        da[2 * f] = wa[f] * xl;
        db[2 * f] = wb[f] * xl;
        da[2 * f + 1] = wa[f] * xr;
        db[2 * f + 1] = wb[f] * xr;
        y[2 * f] = rl;
        y[2 * f + 1] = rr;
      }
      a.peak = pa;
      b.peak = pb;
      a.position += 2 * span;
      b.position += 2 * span;
      a.index += span;
      b.index += span;
      done += span;
      if (a.index >= kBlockFrames) a.End(entries, limiter);
      if (b.index >= kBlockFrames) b.End(entries, limiter);
    }
  }

  positionA_ = a.position;
  positionB_ = b.position;
  indexA_ = a.index;
  indexB_ = b.index;
  peakA_ = a.peak;
  peakB_ = b.peak;
  envelopeA_ = a.envelope;
  envelopeB_ = b.envelope;
  gainA_ = a.gain;
  gainB_ = b.gain;
}

}  // namespace veltrane
