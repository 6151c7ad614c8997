#include "stages/LimiterStage.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

constexpr double kWindowPi = 3.14159265359;
constexpr double kInvBlock = 0.001953125;  // 1/512
constexpr double kTimeConstants = 2.2;     // envelope time constants spanned by the release time
constexpr double kMsToSeconds = 0.001;
constexpr double kDbToExponent = 0.05;  // 10^(dB/20)

// One of the two block buffers while Process runs.
struct Block {
  float* data;
  int32_t position;
  int32_t index;
  double peak;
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

  // The block just completed: move the envelope (instant attack, release by a
  // fixed weight per block), derive the block's gain and apply it in place,
  // so the block is read out already scaled during the next 512 frames.
  void End(int32_t entries, float k, float threshold, double releaseNew, double releaseOld) {
    index = 0;
    position = -1;
    if (peak > envelope) {
      envelope = peak;
    } else {
      envelope = peak * releaseNew + envelope * releaseOld;
    }
    if (threshold < envelope) {
      gain = static_cast<float>(static_cast<double>(k) * threshold / envelope);
    } else {
      gain = k;
    }
    for (int32_t i = 0; i < entries; ++i) data[i] = data[i] * gain;
    peak = 0.0;
  }
};

}  // namespace

LimiterStage::LimiterStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate), bytesPerSample_(bytesPerSample), channels_(channels) {
  Reinit();
  Reset();
}

void LimiterStage::Reinit() {
  ceiling_ = 1.0f;
  threshold_ = 1.0f;
  for (int32_t i = 0; i < kBlockFrames; ++i) {
    const double s = std::sin(i * kWindowPi * kInvBlock);
    window_[i] = static_cast<float>(s * s);
  }
  // The release is counted in whole blocks per second.
  const int32_t blocksPerSecond = sampleRate_ / kBlockFrames;
  double r = 1.0;
  if (releaseTimeMs_ > 0.0f) {
    r = 1.0 - std::exp(-kTimeConstants / (static_cast<double>(releaseTimeMs_) * blocksPerSecond * kMsToSeconds));
    r = std::min(std::max(r, 0.0), 1.0);
  }
  releaseNew_ = r;
  releaseOld_ = 1.0 - r;
  ceiling_ = static_cast<float>(std::pow(10.0, ceilingDb_ * kDbToExponent));
}

void LimiterStage::Reset() {
  peakA_ = peakB_ = 0.0;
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

  const float threshold = threshold_;
  const double releaseNew = releaseNew_;
  const double releaseOld = releaseOld_;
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
      if (++a.index >= kBlockFrames) a.End(entries, k, threshold, releaseNew, releaseOld);
      b.Write(x, window[b.index]);
      if (++b.index >= kBlockFrames) b.End(entries, k, threshold, releaseNew, releaseOld);
      out[f] = r;
    }
  } else {
    for (int32_t f = 0; f < frames; ++f) {
      const float xl = in[2 * f];
      const float xr = in[2 * f + 1];
      ++a.position;
      ++b.position;
      const float rl = a.data[a.position] + b.data[b.position];
      a.Write(xl, window[a.index]);
      b.Write(xl, window[b.index]);
      ++a.position;
      ++b.position;
      const float rr = a.data[a.position] + b.data[b.position];
      a.Write(xr, window[a.index]);
      b.Write(xr, window[b.index]);
      ++a.index;
      ++b.index;
      if (a.index >= kBlockFrames) a.End(entries, k, threshold, releaseNew, releaseOld);
      if (b.index >= kBlockFrames) b.End(entries, k, threshold, releaseNew, releaseOld);
      out[2 * f] = rl;
      out[2 * f + 1] = rr;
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
