#pragma once
// BassExciter: makes bass more audible by replacing the band below 150 Hz with
// a harmonically enriched copy of itself. A third-order Butterworth crossover
// (a first-order and a second-order allpass) splits each channel; the low band,
// scaled by the drive, runs through the shaper curve, and a look-ahead block
// limiter brings the shaped band up by 5 dB when quiet or down to a peak of 1.0
// when loud. The high band, delayed to match, is added back and a 40 Hz
// highpass removes the DC and rumble the asymmetric curve creates.
//
// Latency: exactly 512 frames. Mono or interleaved stereo; the two channels
// share the limiter (a loud left also lowers the right's shaped bass) but keep
// their own crossover, delay line and highpass. Owns the limiter's window and
// block buffers and the two 512-frame high-band delay lines.
#include <array>
#include <cstdint>
#include <vector>

#include "stages/AllpassCrossover.h"
#include "stages/BiquadCore.h"
#include "stages/LookAheadLimiter.h"
#include "stages/StageConstants.h"

namespace veltrane {

class ExciterCrossover;

class BassExciter {
 public:
  static constexpr int32_t kBlockFrames = LookAheadLimiter<double>::kBlockFrames;
  static constexpr int32_t kMaxChannels = 2;

  // The three crossover coefficients: c1 of the first-order allpass, c2 and c3
  // of the second-order lattice.
  using Crossover = AllpassCrossover::Coefficients;

  BassExciter(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  // p is the bass control, 0..1; the drive goes from 0.2 to 1.0.
  void SetDrive(float p);

  void Reinit();
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);
  // The plain form of Process: frame by frame, channel by channel, no lane
  // pairs and no segments; the reference the fast form is tested against.
  void ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames);
  // Process, stepping the high-band exciter's crossover through each frame
  // of the output as it is made (at most ExciterStage::kChunkFrames frames).
  // `in` may be `out`: a frame is read before its output is stored, and the
  // crossover may store its high band over the frame it has just read.
  void ProcessFeeding(const float* in, float* out, int16_t channels, int32_t frames, ExciterCrossover& next);

  int32_t Channels() const { return channels_; }
  float DriveTarget() const { return driveTarget_; }
  float DriveCurrent() const { return driveCurrent_; }
  const Crossover& CrossoverTarget() const { return crossoverTarget_; }
  const Crossover& CrossoverCurrent() const { return crossoverCurrent_; }
  double ReleaseWeight() const { return releaseWeight_; }
  float Threshold() const { return threshold_; }
  // The make-up gain 1/T (+5 dB), in single precision.
  float Makeup() const { return static_cast<float>(1.0 / threshold_); }
  double Envelope1() const { return blocks_.a.envelope; }
  float Gain1() const { return blocks_.a.gain; }
  const BiquadCore& Highpass() const { return highpass_; }

 private:
  // The longest segment Run processes at once: one block.
  static constexpr int32_t kSegmentFrames = kBlockFrames;

  // Run's state and its named steps (BassExciter.cpp).
  template <int32_t kChannels, class Feed>
  class Kernel;

  void DesignCrossover();
  void DesignHighpass();
  template <int32_t kChannels, class Feed>
  void Run(const float* in, float* out, int32_t frames, Feed& feed);

  int32_t channels_ = 0;
  float fs_ = 0.0f;

  const float* shaper_ = nullptr;

  // Crossover.
  Crossover crossoverTarget_;
  Crossover crossoverCurrent_;
  float s1_[kMaxChannels] = {};
  float s2a_[kMaxChannels] = {};
  float s2b_[kMaxChannels] = {};

  BiquadCore highpass_;

  // Drive: the control's last value as a percentage, and the factor applied
  // to the low band before the curve.
  float percentage_ = 100.0f;
  float driveTarget_ = 1.0f;
  float driveCurrent_ = 1.0f;

  double stepWeightNew_ = stage::kGlideWeightNew;
  double stepWeightOld_ = stage::kGlideWeightOld;
  int32_t stepPeriod_ = stage::kGlidePeriod;
  int32_t countdown_ = 0;

  // Block limiter: two buffers of windowed shaped samples, 256 frames apart.
  std::array<float, kBlockFrames> window_{};
  std::array<float, kBlockFrames * kMaxChannels> buffer1_{};
  std::array<float, kBlockFrames * kMaxChannels> buffer2_{};
  LookAheadBlocks<double> blocks_;
  double releaseWeight_ = 0.0;
  double keepWeight_ = 1.0;
  float threshold_ = 1.0f;

  // High-band delay lines, read and written at a pointer that walks backward.
  std::vector<float> delayLine_[kMaxChannels];
  int32_t delayPointer_[kMaxChannels] = {};

  // Where the two loops of a segment in Run hand over, interleaved like the
  // frames: the curve index of the driven low band and the high band.
  std::array<float, kSegmentFrames * kMaxChannels> lowScratch_{};
  std::array<float, kSegmentFrames * kMaxChannels> highScratch_{};
};

}  // namespace veltrane
