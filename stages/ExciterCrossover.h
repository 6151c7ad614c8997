#pragma once
#include <cstdint>

namespace veltrane {

// ExciterCrossover: the high-band exciter's crossover as a cursor that
// whoever produces the exciter's input can step frame by frame, so that its
// recursions run in the producer's own loop, beside the producer's work,
// instead of in a loop of their own. It carries the coefficients and the
// first-order (s1) and second-order (s2 inner, s3 outer) allpass states of up
// to two channels and stores each frame's low and high bands into the
// exciter's arrays; ExciterStage hands one out (BeginCrossover) and takes it
// back (EndCrossover). The arithmetic is the crossover's own, so a frame
// stepped here gives the bands ExciterStage::Process would. Owns nothing.
class ExciterCrossover {
 public:
  static constexpr int32_t kMaxChannels = 2;

  ExciterCrossover(double k1, double k2, double k3, float* const low[kMaxChannels], float* const high[kMaxChannels])
      : k1_(k1), k2_(k2), k3_(k3), low_{low[0], low[1]}, high_{high[0], high[1]} {}

  // One frame of kChannels interleaved samples; its bands go to the next
  // place of the arrays.
  template <int32_t kChannels>
  void Frame(const float* x) {
    for (int32_t c = 0; c < kChannels; ++c) Step(c, x[c], low_[c][count_], high_[c][count_]);
    ++count_;
  }

  int32_t Frames() const { return count_; }
  void SetState(int32_t channel, float s1, float s2, float s3) {
    s1_[channel] = s1;
    s2_[channel] = s2;
    s3_[channel] = s3;
  }
  float S1(int32_t channel) const { return s1_[channel]; }
  float S2(int32_t channel) const { return s2_[channel]; }
  float S3(int32_t channel) const { return s3_[channel]; }

 private:
  // The sample enters at half level with inverted sign; the sum of the two
  // allpass outputs is the low band, their difference the high band.
  void Step(int32_t c, float x, float& low, float& high) {
    const float v = static_cast<float>(-0.5 * x);
    const float w1 = static_cast<float>(v - k1_ * s1_[c]);
    const float y1 = static_cast<float>(s1_[c] + k1_ * w1);
    s1_[c] = w1;
    const float w3 = static_cast<float>(v - k3_ * s3_[c]);
    const float y2 = static_cast<float>(s3_[c] + k3_ * w3);
    const float w2 = static_cast<float>(w3 - k2_ * s2_[c]);
    const float z = static_cast<float>(s2_[c] + k2_ * w2);
    s3_[c] = z;
    s2_[c] = w2;
    low = static_cast<float>(static_cast<double>(y1) + y2);
    high = static_cast<float>(static_cast<double>(y1) - y2);
  }

  double k1_, k2_, k3_;
  float s1_[kMaxChannels] = {};
  float s2_[kMaxChannels] = {};
  float s3_[kMaxChannels] = {};
  float* low_[kMaxChannels];
  float* high_[kMaxChannels];
  int32_t count_ = 0;
};

}  // namespace veltrane
