#pragma once
// StereoWidener: widens the stereo image by adding a delayed, highpassed copy
// of the mid signal (L + R) / 2 to the left channel and subtracting it from
// the right. The delay is 9.9 ms with linear interpolation between samples;
// a second-order Butterworth highpass at 13 Hz keeps DC and rumble out of the
// side signal. Mono passes through unchanged. No latency: the dry signal is
// never delayed.
//
// Owns the mid-signal delay buffer, a tenth of a second long at the stage's
// rate, so every sample rate gets the same 9.9 ms delay.
#include <cstdint>
#include <vector>

namespace veltrane {

class StereoWidener {
 public:
  StereoWidener(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

  // p is the stereo control, 0..1, used directly as the side amount.
  void SetWidth(float p);

  void Reinit();
  void Reset();
  void Process(const float* in, float* out, int16_t channels, int32_t frames);

  int32_t Channels() const { return channels_; }
  float Amount() const { return amount_; }
  float Delay() const { return delay_; }
  int32_t Length() const { return length_; }
  float Alpha() const { return alpha_; }
  float Beta() const { return beta_; }
  float Gamma() const { return gamma_; }

 private:
  void DesignHighpass(double frequency);

  int32_t sampleRate_ = 0;
  int32_t channels_ = 0;

  float percentage_ = 90.0f;
  float amount_ = 0.9f;
  float monoGain_ = 1.0f;
  float delayBase_ = 0.1f;
  float delay_ = 0.0f;

  std::vector<float> buffer_;
  int32_t length_ = 1;
  int32_t writePosition_ = 0;

  // Highpass design values and the section's coefficients.
  float alpha_ = 0.0f;
  float beta_ = 0.0f;
  float gamma_ = 0.0f;
  float b0_ = 0.0f;
  float b1_ = 0.0f;
  float b2_ = 0.0f;
  float gain_ = 2.0f;
  float feedback1_ = 0.0f;
  float feedback2_ = 0.0f;
  float x1_ = 0.0f;
  float x2_ = 0.0f;
  float y1_ = 0.0f;
  float y2_ = 0.0f;
};

}  // namespace veltrane
