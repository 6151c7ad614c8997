#pragma once
#include <array>
#include <cstdint>

#include "stages/LookAheadLimiter.h"

namespace veltrane {

// LimiterStage: look-ahead peak limiter, last in the chain. It raises the
// signal by the makeup gain 1/threshold and lowers the gain of any 512-frame
// block whose smoothed peak would then pass the 1.0 ceiling, so the output
// never exceeds full scale. Every frame is written into two block buffers
// whose blocks run 256 frames apart, each copy weighted by a sin² window that
// sums to 1 across the pair; a finished block is scaled in place by a gain
// derived from its own peak and read out over the next 512 frames. Latency:
// exactly 512 frames. Stereo channels share the peaks and so the gain.
// Owns its window and both buffers as member arrays; nothing is allocated.
class LimiterStage {
 public:
  static constexpr int32_t kBlockFrames = LookAheadLimiter<double>::kBlockFrames;
  static constexpr int32_t kBufferEntries = 2 * kBlockFrames;

  LimiterStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  // Linear threshold, 0.1..1.0 from the engine; first used by the next block end.
  void SetThreshold(float threshold) { threshold_ = threshold; }

  void Reinit();
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);

  double ReleaseNew() const { return releaseNew_; }
  double ReleaseOld() const { return releaseOld_; }
  float Threshold() const { return threshold_; }
  int32_t Channels() const { return channels_; }

 private:
  int32_t sampleRate_ = 0;
  int32_t channels_ = 0;

  float releaseTimeMs_ = 250.0f;
  float ceilingDb_ = 0.0f;
  float ceiling_ = 1.0f;    // J
  float threshold_ = 1.0f;  // H
  double releaseNew_ = 1.0;
  double releaseOld_ = 0.0;

  std::array<float, kBlockFrames> window_{};
  std::array<float, kBufferEntries> bufferA_{};
  std::array<float, kBufferEntries> bufferB_{};
  LookAheadBlocks<double> blocks_;
};

}  // namespace veltrane
