#pragma once
#include <cstdint>

#include "stages/AllpassCrossover.h"
#include "stages/LanePair.h"

namespace veltrane {

// ExciterCrossover: the high-band exciter's crossover as a cursor that
// whoever produces the exciter's input can step frame by frame, so that its
// recursions run in the producer's own loop, beside the producer's work,
// instead of in a loop of their own. It carries the coefficients and the
// first-order (s1) and second-order (s2 inner, s3 outer) allpass states of up
// to two channels and stores each frame's low band into the exciter's array
// per channel and its high band, interleaved, into another; ExciterStage
// hands one out (BeginCrossover) and takes it back (EndCrossover). The
// arithmetic is the crossover's own, so a frame stepped here gives the bands
// ExciterStage::Process would. Owns nothing.
class ExciterCrossover {
 public:
  static constexpr int32_t kMaxChannels = 2;

  // low: one array per channel; high: one array, the frames interleaved.
  ExciterCrossover(double k1, double k2, double k3, float* const low[kMaxChannels], float* high)
      : k1_(LanePair::Splat(k1)),
        k2_(LanePair::Splat(k2)),
        k3_(LanePair::Splat(k3)),
        low_{low[0], low[1]},
        high_(high) {}

  // One frame of kChannels interleaved samples; its bands go to the next
  // place of the arrays. Both channels run in the two lanes of one pair (a
  // mono sample beside a zero), each lane exactly as the scalar code.
  template <int32_t kChannels>
  void Frame(const float* x) {
    Frame<kChannels>(kChannels == 2 ? FloatPair::Load(x) : FloatPair::Of(x[0], 0.0f));
  }
  // The same frame as floats in lanes (a mono sample beside a zero).
  template <int32_t kChannels>
  void Frame(const FloatPair& x) {
    FloatPair low, high;
    AllpassCrossover::Step(AllpassCrossover::Input(x), k1_, k2_, k3_, s1_, s2_, s3_, low, high);
    if (kChannels == 2) {
      low.Store(&low_[0][count_], &low_[1][count_]);
      high.Store(&high_[2 * count_]);
    } else {
      low.StoreLo(&low_[0][count_]);
      high.StoreLo(&high_[count_]);
    }
    ++count_;
  }

  int32_t Frames() const { return count_; }
  // The states of both channels (the second is unused, and kept, for mono).
  void SetState(const float s1[kMaxChannels], const float s2[kMaxChannels], const float s3[kMaxChannels]) {
    s1_ = LanePair::Of(s1[0], s1[1]);
    s2_ = LanePair::Of(s2[0], s2[1]);
    s3_ = LanePair::Of(s3[0], s3[1]);
  }
  void GetState(float s1[kMaxChannels], float s2[kMaxChannels], float s3[kMaxChannels]) const {
    s1[0] = static_cast<float>(s1_.Lo());
    s2[0] = static_cast<float>(s2_.Lo());
    s3[0] = static_cast<float>(s3_.Lo());
    s1[1] = static_cast<float>(s1_.Hi());
    s2[1] = static_cast<float>(s2_.Hi());
    s3[1] = static_cast<float>(s3_.Hi());
  }

 private:
  // The low and high sums round to float when stored.
  LanePair k1_, k2_, k3_;
  LanePair s1_, s2_, s3_;
  float* low_[kMaxChannels];
  float* high_;
  int32_t count_ = 0;
};

}  // namespace veltrane
