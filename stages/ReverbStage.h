#pragma once
#include <cstdint>
#include <vector>

namespace veltrane {

// ReverbStage: artificial reverberation. The input, summed to mono, runs
// around a figure-of-eight loop of two delay halves (each fed by the input and
// by the other half's end), spread by six lattice allpass diffusers, two of
// them nested in a third. Left and right wet signals are read from two sets
// of taps on the loop and cross-faded with the dry input. All delays are fixed
// frame counts, the same at every sample rate; no latency on the dry path.
// Owns one 65,536-element delay memory that holds every delay line, allocated
// by the constructor.
class ReverbStage {
 public:
  static constexpr int32_t kMemorySize = 65536;

  ReverbStage(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  // Targets, 0..1; the smoothed values glide toward them while processing.
  void SetFeedback(float feedback) { feedback_ = feedback; }
  void SetDiffusion(float diffusion) { diffusion_ = diffusion; }
  void SetMix(float mix) { mix_ = mix; }

  // No Reinit: every delay is a fixed number of frames, so nothing depends
  // on the format and the constructor has set up all there is.
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);
  // The plain form of Process: frame by frame, every cell through the mask,
  // section by section and tap by tap, no lane pairs; the reference the fast
  // form is tested against.
  void ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames);

  int32_t Channels() const { return channels_; }

 private:
  template <class Run>
  void RunLoop(int16_t channels, int32_t frames, Run run);

  int32_t channels_ = 0;

  float feedback_ = 0.7f;
  float diffusion_ = 0.4f;
  float mix_ = 0.2f;

  std::vector<float> memory_ = std::vector<float>(kMemorySize, 0.0f);
  int32_t writeIndex_ = 0;
  float feedbackSmoothed_ = 0.0f;
  float diffusionSmoothed_ = 0.0f;
  float wetSmoothed_ = 0.0f;
  float drySmoothed_ = 1.0f;
  int32_t countdown_ = 0;
};

}  // namespace veltrane
