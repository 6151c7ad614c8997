#pragma once
// LoudnessMeter: the loudness of a stream as libebur128 measures it
// (integrated loudness, loudness range, sample and true peak), fed block by
// block on the thread that sees the samples. The meter keeps its gating
// blocks in libebur128's histograms, so its memory is fixed however long the
// file and feeding it allocates nothing; the price is the histograms' grain:
// the integrated loudness comes out within 0.05 LU of the exact gated mean.
//
// The true peak is the peak of the signal oversampled eight times by
// libsoxr's high-quality resampler, within about 0.13 dB of the reconstructed
// waveform's. libebur128's own true peak (the standard's four-times
// oversampling through a short interpolation filter) reads the crests of
// bright material low, by half a dB on white noise and 0.3 dB on pink noise,
// so a ceiling set on it lets peaks through above it; it also costs more
// than the resampler.
#include <ebur128.h>
#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

  // Blocks of any length; up to kChunkFrames at a time is what the buffers
  // hold without looping.
  void AddFloat(const float* frames, size_t count);
  void AddShort(const int16_t* frames, size_t count);
  // The figures of everything added; no frame may be added after it.
  LoudnessFigures Figures();

  static constexpr size_t kChunkFrames = 4096;

 private:
  void Oversample(const float* frames, size_t count);
  void TrackPeak(size_t frames);

  ebur128_state* state_ = nullptr;
  soxr_t resampler_ = nullptr;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  int32_t factor_ = 1;
  int64_t frames_ = 0;
  double oversampledPeak_ = 0.0;
  bool flushed_ = false;
  std::vector<float> converted_;    // AddShort's samples as floats
  std::vector<float> oversampled_;  // the resampler's output
};

}  // namespace veltrane
