#pragma once
// LoudnessMeter: the loudness of a stream as libebur128 measures it
// (integrated loudness, loudness range, sample and true peak), fed block by
// block on the thread that sees the samples. The meter keeps its gating
// blocks in libebur128's histograms, so its memory is fixed however long the
// file and feeding it allocates nothing; the price is the histograms' grain:
// the integrated loudness comes out within 0.05 LU of the exact gated mean.
#include <ebur128.h>

#include <cstddef>
#include <cstdint>

namespace veltrane {

struct LoudnessFigures {
  // LUFS; -infinity when no gating block passed the gates (silence, or fewer
  // frames than one 400 ms block).
  double integrated = 0.0;
  double range = 0.0;       // LU
  double samplePeak = 0.0;  // linear, the largest of the channels
  double truePeak = 0.0;    // linear, the largest of the channels
  int64_t frames = 0;
  int32_t sampleRate = 0;

  bool HasLoudness() const;
  // Shorter than the 400 ms gating block.
  bool Short() const;
  static double Decibels(double linear);  // -infinity for 0
};

class LoudnessMeter {
 public:
  // Throws CliError when libebur128 cannot measure this stream.
  LoudnessMeter(int32_t channels, int32_t sampleRate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void AddFloat(const float* frames, size_t count);
  void AddShort(const int16_t* frames, size_t count);
  LoudnessFigures Figures() const;

 private:
  ebur128_state* state_ = nullptr;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  int64_t frames_ = 0;
};

}  // namespace veltrane
