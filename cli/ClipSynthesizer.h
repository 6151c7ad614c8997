#pragma once
// ClipSynthesizer: the demo's default input, a short musical clip made from
// nothing but arithmetic: an A-minor progression (Am F C G Am, one bar each at
// 120 beats per minute) played as a pad, an eighth-note bass line, and a kick,
// snare and hi-hat pattern. The noise of the drums comes from a hash of the
// frame index, so the clip is the same on every run and every machine; each
// frame depends only on its own index, so it can be rendered in any blocks.
#include <cstdint>

namespace veltrane {

class ClipSynthesizer {
 public:
  static constexpr int32_t kSampleRate = 44100;
  static constexpr int32_t kSeconds = 10;
  static constexpr int64_t kFrames = static_cast<int64_t>(kSampleRate) * kSeconds;

  // Writes `count` interleaved stereo frames starting at frame `first`, in -1..1.
  void Render(int64_t first, int64_t count, float* stereo) const;

 private:
  struct Frame {
    double left = 0.0;
    double right = 0.0;
  };

  Frame At(int64_t n) const;
};

}  // namespace veltrane
