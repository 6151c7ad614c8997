#pragma once
// EqBand: one peaking equaliser band (boost or cut around a centre frequency)
// on a BiquadCore. A new setting only redesigns the target coefficients; the
// running coefficients close 1/32 of the distance to them every 45 frames, so
// a gain change glides in over a few thousand frames instead of clicking.
// Mono or interleaved stereo, the two channels filtered independently with
// the same coefficients. No latency; owns no buffers.
#include <cstdint>

#include "stages/BiquadCore.h"
#include "stages/StageConstants.h"

namespace veltrane {

class EqBand {
 public:
  EqBand(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  void SetGain(float gainDb);
  void SetFrequency(float frequencyHz);
  void SetQ(float q);

  void Reinit();
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);
  // first.Process(in, tmp, ...) then second.Process(tmp, out, ...) in one
  // loop, without the block in between; the same output, sample for sample.
  static void ProcessPair(EqBand& first, EqBand& second, const float* in, float* out, int16_t channels, int32_t frames);
  // The plain form of ProcessPair: sample by sample, channel by channel, no
  // lane pairs; the reference the fast form is tested against.
  static void ProcessPairPlain(EqBand& first, EqBand& second, const float* in, float* out, int16_t channels,
                               int32_t frames);

  const BiquadCore& Core() const { return core_; }
  int32_t Channels() const { return channels_; }

 private:
  void Redesign();

  // A band's running state for a loop over locals: taken out with
  // BeginLoop, stepped by the pair's mono or stereo loop, put back with
  // EndLoop.
  struct LoopState;
  LoopState BeginLoop() const;
  void EndLoop(const LoopState& state);
  static void PairMono(LoopState& first, LoopState& second, const float* in, float* out, int32_t frames);
  static void PairStereo(LoopState& first, LoopState& second, const float* in, float* out, int32_t frames);

  BiquadCore core_;
  int32_t channels_ = 0;
  float fs_ = 0.0f;

  // Flat until the owner sets the band: 0 dB at 1 kHz, q 1.
  float gain_ = 0.0f;
  float frequency_ = 1000.0f;
  float q_ = 1.0f;

  double stepWeightNew_ = stage::kGlideWeightNew;
  double stepWeightOld_ = stage::kGlideWeightOld;
  int32_t stepPeriod_ = stage::kGlidePeriod;
  int32_t countdown_ = 0;
};

}  // namespace veltrane
