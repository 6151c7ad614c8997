#pragma once
#include <array>
#include <cstdint>

#include "stages/BlockNormaliser.h"
#include "stages/DelayLine.h"
#include "stages/ExciterCrossover.h"
#include "stages/StageConstants.h"

namespace veltrane {

// ExciterStage: adds harmonics to the upper spectrum. A third-order
// Butterworth crossover at 2500 Hz, built from a first-order and a
// second-order allpass, splits each channel. The low band is only delayed.
// The high band is brought under 1.0 block by block (BlockNormaliser), driven
// into an asymmetric gain curve derived from the shaper curve -- applied as a
// smoothed gain so that it bends the waveform without clicks -- and has the
// normaliser's gain divided out again, so only the shaping remains; it is
// added to the delayed low band at the mix gain. The low band comes out with
// inverted polarity. Latency: exactly 512 frames on both bands. Owns the
// 2048-entry gain table and, per channel, a normaliser and a low-band delay,
// allocated by the constructor and Reinit.
class ExciterStage {
 public:
  static constexpr int32_t kTableSize = 2048;

  ExciterStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  // excite, 0..1: sets drive (0.84..3.4) and mix together; both glide there.
  void SetExcite(float excite);

  void Reinit();
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);
  // The plain form of Process: frame by frame, channel by channel, no lane
  // pairs and no passes; the reference the fast form is tested against.
  void ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames);

  static constexpr int32_t kMaxChannels = 2;
  static constexpr int32_t kChunkFrames = 512;

  // The two bands between the crossover and the shaping, for a run of
  // frames: per channel the low band (delayed once split), and, the frames
  // interleaved, the high band (normalised once split) and the normaliser's
  // divisors.
  struct Bands {
    float* low[kMaxChannels];
    float* high;
    double* divisors;
    // The same arrays from frame `frame` on.
    Bands At(int32_t frame, int16_t channels) const {
      return Bands{{low[0] + frame, low[1] + frame}, high + frame * channels, divisors + frame * channels};
    }
  };

  // The stage as two steps, for a host that runs them on different threads,
  // each on its own copy of the stage: Split (the crossover, the normaliser
  // and the low-band delay) leaves the bands of any number of frames, and
  // Shape (the glide, the drive, the curve and the restore) turns them into
  // the output. No state is shared between the two, so Split on one copy and
  // Shape on another over the same frames give what Process gives. Both may
  // work in place: Split's `in` may be the bands' high band, Shape's `out`
  // too (each sample is read before its result replaces it).
  void Split(const float* in, const Bands& bands, int16_t channels, int32_t frames);
  void Shape(const Bands& bands, float* out, int16_t channels, int32_t frames);

  // Split for a producer that steps the crossover in its own loop:
  // BeginCrossover hands out the crossover, filling `bands` (or, without
  // them, the stage's own arrays, at most kChunkFrames frames), to be taken
  // back with EndCrossover; FinishSplit then runs the normaliser and the
  // delay over those frames, or ProcessCrossed runs all the rest of the stage
  // on the stage's own arrays and writes the output.
  ExciterCrossover BeginCrossover(int16_t channels);
  ExciterCrossover BeginCrossover(int16_t channels, const Bands& bands);
  void EndCrossover(const ExciterCrossover& crossover);
  void FinishSplit(const Bands& bands, int16_t channels, int32_t frames);
  void ProcessCrossed(float* out, int16_t channels, int32_t frames);

  const float* GainTable() const { return gainTable_.data(); }
  float K1() const { return k1_; }
  float K2() const { return k2_; }
  float K3() const { return k3_; }
  float GainWeight() const { return gainWeight_; }
  float Amount() const { return amount_; }
  float DriveTarget() const { return driveTarget_; }
  float DriveCurrent() const { return driveCurrent_; }
  float MixTarget() const { return mixTarget_; }
  float MixCurrent() const { return mixCurrent_; }
  const BlockNormaliser& Normaliser(int32_t channel) const { return normalisers_[channel]; }
  int32_t Channels() const { return channels_; }

 private:
  // Drive and mix move 1/32 of the way to their targets every 45th frame.
  static constexpr double kStepNew = stage::kGlideWeightNew;
  static constexpr double kStepOld = stage::kGlideWeightOld;
  static constexpr int32_t kStepPeriod = stage::kGlidePeriod;

  void DesignCrossover();
  Bands OwnBands();
  // Shape over at most kChunkFrames frames (the size of its scratch): the
  // shaping state taken out of the stage, the mono or the stereo passes over
  // it, and the state put back.
  struct ShapeState;
  void ShapeChunk(const Bands& bands, float* out, int16_t channels, int32_t frames);
  ShapeState BeginShape() const;
  void EndShape(const ShapeState& state);
  void ShapeMono(const Bands& bands, float* out, int32_t frames, ShapeState& io);
  void ShapeStereo(const Bands& bands, float* out, int32_t frames, ShapeState& io);
  void DriveStereo(const Bands& bands, int32_t frames, ShapeState& state);
  void RestoreStereo(const Bands& bands, float* out, int32_t frames, ShapeState& state);

  int32_t channels_ = 0;
  float fs_ = 0.0f;
  float amount_ = 55.0f;

  float driveTarget_ = 0.0f;
  float driveCurrent_ = 0.0f;
  float mixTarget_ = 0.0f;
  float mixCurrent_ = 0.0f;
  double stepNew_ = kStepNew;
  double stepOld_ = kStepOld;
  int32_t stepPeriod_ = kStepPeriod;
  int32_t countdown_ = 0;

  float k1_ = 0.0f;
  float k2_ = 0.0f;
  float k3_ = 0.0f;
  std::array<float, kMaxChannels> s1_{};
  std::array<float, kMaxChannels> s2_{};
  std::array<float, kMaxChannels> s3_{};

  std::array<float, kTableSize> gainTable_{};
  float upperNumerator_ = 0.0f;
  float lowerNumerator_ = 0.0f;
  float gainWeight_ = 1.0f;
  float gainWeightOld_ = 0.0f;
  std::array<float, kMaxChannels> smoothedGain_{{1.0f, 1.0f}};

  std::array<BlockNormaliser, kMaxChannels> normalisers_;
  std::array<DelayLine, kMaxChannels> lowDelays_;

  // Where the crossover and the passes of ProcessCrossed hand over: per
  // channel the low band (then delayed); interleaved like the frames, the
  // high band (then normalised; a mono one then driven) and its divisors,
  // the driven band of a stereo stream and the curve indices, then gains;
  // and each frame's mix (for stereo twice, in double, as the lanes use it).
  std::array<std::array<float, kChunkFrames>, kMaxChannels> lowScratch_{};
  std::array<float, kChunkFrames * kMaxChannels> highScratch_{};
  std::array<double, kChunkFrames * kMaxChannels> divisorScratch_{};
  std::array<float, kChunkFrames * kMaxChannels> drivenScratch_{};
  std::array<float, kChunkFrames * kMaxChannels> curveScratch_{};
  std::array<float, kChunkFrames> mixScratch_{};
  std::array<double, kChunkFrames * kMaxChannels> mixPairScratch_{};
};

}  // namespace veltrane
