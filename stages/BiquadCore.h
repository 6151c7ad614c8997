#pragma once
// BiquadCore: one second-order IIR section in direct form I, evaluated in
// double precision, with history for up to two interleaved channels. It offers
// two designs (a highpass and a peaking band), keeps the designed coefficients
// as targets and runs on a separate current set that its owner glides toward
// the targets, so a redesign while audio runs does not click. It adds no
// latency and owns no memory.
//
// The owner's Process copies Current() and the channel histories into locals,
// runs Filter() and Step() on them and writes them back, so the hot loop never
// goes through the object.
#include <cmath>
#include <cstdint>

namespace veltrane {

class BiquadCore {
 public:
  enum class Shape : int32_t { Highpass, Peaking };

  // Already divided by a0; a1 and a2 carry the sign of the denominator.
  struct Coefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
  };

  // Last two inputs and outputs of one channel.
  struct History {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
  };

  static constexpr int32_t kMaxChannels = 2;

  void SetRate(float fs);
  // Computes the targets for a centre (peaking) or corner (highpass) frequency
  // f, a bandwidth term h (alpha = sin w0 * sinh h) and a peaking gain in dB.
  // Frequencies above Nyquist are designed at Nyquist.
  void Design(Shape shape, double f, double h, double gainDb);
  void Snap() { current_ = target_; }
  void Clear();
  void SmoothingStep(double weightNew, double weightOld) { Step(current_, target_, weightNew, weightOld); }
  double FilterSample(int32_t channel, double x) { return Filter(current_, history_[channel], x); }

  const Coefficients& Target() const { return target_; }
  const Coefficients& Current() const { return current_; }
  void SetCurrent(const Coefficients& c) { current_ = c; }
  const History& ChannelHistory(int32_t channel) const { return history_[channel]; }
  void SetChannelHistory(int32_t channel, const History& h) { history_[channel] = h; }
  Shape CurrentShape() const { return shape_; }
  float Nyquist() const { return nyquist_; }

  static double Filter(const Coefficients& c, History& h, double x) {
    const double y = c.b0 * x + c.b2 * h.x2 + c.b1 * h.x1 - c.a1 * h.y1 - c.a2 * h.y2;
    h.x2 = h.x1;
    h.y2 = h.y1;
    h.x1 = x;
    h.y1 = y;
    return y;
  }

  // Below this an output history carries nothing any later output can show:
  // a float sample is either zero or at least 1e-45, and a recursion fed with
  // such samples keeps values of at least about 1e-79 whenever its inputs do
  // not cancel exactly; 1e-150 is far below both, and far above the
  // subnormal range that starts at 2.2e-308.
  static constexpr double kDecayedLevel = 1e-150;

  // On exactly constant input (a highpass on digital silence, which carries
  // the input offset) or on zeros, the inputs cancel and the outputs only
  // decay. Double arithmetic takes them down into subnormal numbers, which
  // the processor handles many times slower, and rounding there can hold them
  // at a few subnormal steps for good: the section would stay slow for as
  // long as the silence lasts. Owners call this with every smoothing step
  // (every 45th frame, wherever the calls cut the stream), so a history that
  // has decayed below kDecayedLevel becomes exact zeros long before it gets
  // there. The owner's output stays the same: an output that small rounds to
  // a float zero either way, and next to any input that does not cancel it
  // is lost in rounding, so the next output is the same double as without
  // it. Only the sign of such a zero can differ (+0 where it was -0).
  static void ClearDecayed(History& h) {
    if (std::fabs(h.y1) < kDecayedLevel && std::fabs(h.y2) < kDecayedLevel) {
      h.y1 = 0.0;
      h.y2 = 0.0;
    }
  }

  // ClearDecayed for two channels' histories held in the lanes of pairs
  // (x1, x2 the last inputs, y1, y2 the last outputs; Lo is one channel, Hi
  // the other), each lane decided on its own as the scalar form decides it.
  template <typename Pair>
  static void ClearDecayedLanes(const Pair& x1, const Pair& x2, Pair& y1, Pair& y2) {
    History lo{x1.Lo(), x2.Lo(), y1.Lo(), y2.Lo()};
    History hi{x1.Hi(), x2.Hi(), y1.Hi(), y2.Hi()};
    ClearDecayed(lo);
    ClearDecayed(hi);
    y1 = Pair::Of(lo.y1, hi.y1);
    y2 = Pair::Of(lo.y2, hi.y2);
  }

  static void Step(Coefficients& current, const Coefficients& target, double weightNew, double weightOld) {
    current.b0 = weightNew * target.b0 + weightOld * current.b0;
    current.b1 = weightNew * target.b1 + weightOld * current.b1;
    current.b2 = weightNew * target.b2 + weightOld * current.b2;
    current.a1 = weightNew * target.a1 + weightOld * current.a1;
    current.a2 = weightNew * target.a2 + weightOld * current.a2;
  }

 private:
  Coefficients target_;
  Coefficients current_;
  History history_[kMaxChannels];

  // Intermediate values of the last design.
  double alpha_ = 0.0;
  double cosW0_ = 1.0;
  double sinW0_ = 0.0;
  double w0_ = 0.0;
  double a_ = 1.0;

  Shape shape_ = Shape::Peaking;
  float fs_ = 0.0f;
  float nyquist_ = 0.0f;
  float twoPiOverFs_ = 0.0f;
};

}  // namespace veltrane
