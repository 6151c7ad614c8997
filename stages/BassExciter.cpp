#include "stages/BassExciter.h"

#include <algorithm>
#include <cmath>

#include "stages/ExciterCrossover.h"
#include "stages/LanePair.h"
#include "stages/LookAheadLimiter.h"
#include "stages/ShaperCurve.h"
#include "stages/StageConstants.h"

namespace veltrane {

namespace {
// At rates below 300 Hz the crossover would sit at or above half the rate and
// its allpasses would be unstable; the design holds it at the highest corner
// there. Rates from 326 Hz up are unaffected.
constexpr double kCrossoverHz = 150.0;
constexpr double kHighpassHz = 40.0;
// 1 / (2 * 0.707), a Butterworth-like highpass through the sinh bandwidth term.
constexpr double kHighpassH = 0.7072135785007072;
// Drive range: the control maps linearly onto kDriveMin..kDriveMax.
constexpr float kDriveMin = 0.2f;
constexpr float kDriveMax = 1.0f;
constexpr float kPercent = 100.0f;
constexpr float kFromPercent = 0.01f;
// Limiter ceiling: -5 dB, so a quiet shaped band is lifted by +5 dB.
constexpr double kThresholdExponent = -0.25;
// The envelope falls by 2.2 time constants over 0.25 s, i.e. per 512-frame
// block a weight of 1 - exp(-2.2 / (fs / 2048)): fs times this is the number
// of blocks in the 0.25 s.
constexpr double kReleaseBlocksPerHertz = 0.00048828125;  // 0.25 s / 512 frames = 1 / 2048
}  // namespace

BassExciter::BassExciter(int32_t sampleRate, int32_t /*bytesPerSample*/, int32_t channels)
    : channels_(channels), fs_(static_cast<float>(sampleRate)), shaper_(ShaperCurve::Table()) {
  Reinit();
  Reset();
}

void BassExciter::SetDrive(float p) {
  percentage_ = static_cast<float>(p * static_cast<double>(kPercent));
  driveTarget_ = static_cast<float>((static_cast<double>(kDriveMax) - kDriveMin) * p + kDriveMin);
}

void BassExciter::DesignCrossover() {
  crossoverTarget_ = AllpassCrossover::Design(kCrossoverHz, fs_, false);
}

void BassExciter::DesignHighpass() {
  const double nyquist = highpass_.Nyquist();
  highpass_.Design(BiquadCore::Shape::Highpass, nyquist < kHighpassHz ? nyquist : kHighpassHz, kHighpassH, 0.0);
}

void BassExciter::Reinit() {
  highpass_.SetRate(fs_);
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    delayLine_[c].assign(kBlockFrames, 0.0f);
    delayPointer_[c] = 0;
  }
  LookAheadLimiter<double>::MakeWindow(window_.data(), stage::kPi);
  threshold_ = static_cast<float>(std::pow(10.0, kThresholdExponent));
  releaseWeight_ = 1.0 - std::exp(-stage::kReleaseTimeConstants / (fs_ * kReleaseBlocksPerHertz));
  keepWeight_ = 1.0 - releaseWeight_;
  stepWeightNew_ = stage::kGlideWeightNew;
  stepWeightOld_ = stage::kGlideWeightOld;
  stepPeriod_ = stage::kGlidePeriod;
  countdown_ = 0;
  driveTarget_ = static_cast<float>(
      static_cast<double>(percentage_) * kFromPercent * (static_cast<double>(kDriveMax) - kDriveMin) + kDriveMin);
  DesignCrossover();
  DesignHighpass();
}

void BassExciter::Reset() {
  blocks_ = LookAheadBlocks<double>{};
  buffer1_.fill(0.0f);
  buffer2_.fill(0.0f);
  for (std::vector<float>& line : delayLine_) line.assign(line.size(), 0.0f);

  highpass_.Clear();
  DesignHighpass();
  highpass_.Snap();

  for (int32_t c = 0; c < kMaxChannels; ++c) s1_[c] = s2a_[c] = s2b_[c] = 0.0f;
  DesignCrossover();
  crossoverCurrent_ = crossoverTarget_;

  driveCurrent_ = driveTarget_;
  countdown_ = 0;
}

// State in the loop, per channel: s1 (first-order allpass) and s2a/s2b (inner
// and outer lattice states of the second-order allpass) form the crossover;
// their sum is the low band, their difference the high band. The shaped low
// band is written twice, weighted by the window w[k] = sin^2(pi k / 512), into
// buffer 1 and buffer 2, whose 512-frame blocks are 256 frames apart (each
// block's index counts frames within it, its position is the last element
// written: see LookAheadBlock). When a buffer's block is complete, its peak moves the
// envelope (instant attack, release weight g per block), the resulting gain
// scales the whole block in place, and the block is read out, element by
// element just ahead of the next writes, during the following 512 frames.
// Since w[k] + w[k + 256] = 1, the sum of the two reads is the shaped sample
// of 512 frames earlier, cross-faded between two gains that each already knew
// the peak of the block they apply to. The high band waits the same 512 frames
// in its delay line (read the oldest sample, store the newest in its place,
// pointer walking backward), then both bands are summed and highpassed.
// The blocks' state, drive and crossover live in locals and go back into the
// object at the end; the countdown paces the 1/32 smoothing
// steps every 45 frames.
namespace {
// What Run feeds the frames it produces to when nobody steps along.
struct NoFeed {
  template <int32_t kChannels>
  void Frame(const FloatPair&) {}
};

// The running peak of two lanes that each started from the same peak: the
// second taken where it is larger, as the frame loop takes a magnitude.
inline float LargerLane(const FloatPair& peaks) {
  const float lo = peaks.Lo();
  const float hi = peaks.Hi();
  return hi > lo ? hi : lo;
}
}  // namespace

void BassExciter::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  NoFeed none;
  if (channels == 1) {
    Run<1>(in, out, frames, none);
  } else {
    Run<2>(in, out, frames, none);
  }
}

void BassExciter::ProcessFeeding(const float* in, float* out, int16_t channels, int32_t frames,
                                 ExciterCrossover& next) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  if (channels == 1) {
    Run<1>(in, out, frames, next);
  } else {
    Run<2>(in, out, frames, next);
  }
}

// Each frame: the glide, then per channel the crossover, the limiter's
// read-out of 512 frames ago plus the delayed high band through the highpass,
// then the curve, the windowed writes into both blocks and the high band into
// its line; a block that is complete ends. The same values the segments of
// Run compute, one at a time.
void BassExciter::ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  constexpr int32_t kDelayMask = kBlockFrames - 1;
  // The make-up 1/T is computed once per call in single precision; the gain
  // formula then widens it, and the gain is rounded where it is stored.
  const LookAheadLimiter<double> limiter{releaseWeight_, keepWeight_, threshold_, Makeup()};
  const int32_t blockElements = kBlockFrames * channels;
  LookAheadBlock<double>& block1 = blocks_.a;
  LookAheadBlock<double>& block2 = blocks_.b;
  BiquadCore::Coefficients hp = highpass_.Current();
  BiquadCore::History history[kMaxChannels] = {highpass_.ChannelHistory(0), highpass_.ChannelHistory(1)};
  for (int32_t f = 0; f < frames; ++f) {
    if (stage::GlideDue(countdown_, stepPeriod_)) {
      driveCurrent_ = static_cast<float>(stepWeightOld_ * driveCurrent_ + stepWeightNew_ * driveTarget_);
      crossoverCurrent_.c1 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c1 + stepWeightNew_ * crossoverTarget_.c1);
      crossoverCurrent_.c2 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c2 + stepWeightNew_ * crossoverTarget_.c2);
      crossoverCurrent_.c3 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c3 + stepWeightNew_ * crossoverTarget_.c3);
      BiquadCore::Step(hp, highpass_.Target(), stepWeightNew_, stepWeightOld_);
      for (BiquadCore::History& h : history) BiquadCore::ClearDecayed(h);
    }
    for (int32_t c = 0; c < channels; ++c) {
      const Crossover& x = crossoverCurrent_;
      float low, high;
      AllpassCrossover::StepPlain(in[f * channels + c], x.c1, x.c2, x.c3, s1_[c], s2a_[c], s2b_[c], low, high);
      const float index = static_cast<float>((static_cast<double>(driveCurrent_) * low + 1.0) * ShaperCurve::kScale);

      float& entry1 = buffer1_[block1.position + 1 + c];
      float& entry2 = buffer2_[block2.position + 1 + c];
      float& delayed = delayLine_[c][delayPointer_[c]];
      const float processedLow = entry1 + entry2;
      const double sum = static_cast<double>(processedLow) + delayed;
      out[f * channels + c] = static_cast<float>(BiquadCore::Filter(hp, history[c], sum));

      const float shaped = ShaperCurve::Interpolate(shaper_, index);
      const float magnitude = std::fabs(shaped);
      block1.peak = magnitude > block1.peak ? magnitude : block1.peak;
      entry1 = static_cast<float>(static_cast<double>(window_[block1.index]) * shaped);
      block2.peak = magnitude > block2.peak ? magnitude : block2.peak;
      entry2 = static_cast<float>(static_cast<double>(window_[block2.index]) * shaped);
      delayed = high;
      delayPointer_[c] = (delayPointer_[c] - 1) & kDelayMask;
    }
    block1.position += channels;
    block2.position += channels;
    if (++block1.index == kBlockFrames) limiter.EndBlock(buffer1_.data(), blockElements, block1);
    if (++block2.index == kBlockFrames) limiter.EndBlock(buffer2_.data(), blockElements, block2);
  }
  highpass_.SetCurrent(hp);
  highpass_.SetChannelHistory(0, history[0]);
  highpass_.SetChannelHistory(1, history[1]);
}

// The call runs in segments that end where the next block ends. Within a
// segment the output depends only on what was stored at least 512 frames
// earlier: the limiter's reads come from entries written a block before and
// scaled at the last block end, the delayed high band from the line. So the
// first pass (SplitAndOutput) runs the crossovers (the recursions that bound
// the speed) side by side with that output path -- reads, sum, highpass --
// and the second pass (ShapeAndLimit) does the rest of the frame: curve
// lookups, peaks, the windowed writes and the high band into the line. Every
// entry is still read before it is rewritten, and every value is computed as
// before. The first pass also steps the feed, the next stage's crossover, on
// each output frame as it is made: the two crossovers' recursions are each a
// long chain of dependent steps per frame, and in one loop the two chains
// overlap instead of each setting the pace of a loop of its own.
//
// Both channels' crossover and highpass run in the two lanes of pairs; a mono
// stream runs beside zeros and its second channel's state is left alone.
// Values the design holds as float are rounded to float as they are formed
// (RoundedToFloat), so each lane is the plain form's arithmetic.
template <int32_t kChannels, class Feed>
class BassExciter::Kernel {
 public:
  static_assert((kBlockFrames & (kBlockFrames - 1)) == 0, "the delay line is addressed with a mask");
  static constexpr int32_t kDelayMask = kBlockFrames - 1;

  // Everything the loops touch, copied into the kernel so that it stays in
  // registers (the stage object and the caller's feed could alias the
  // loops' stores).
  Kernel(BassExciter& stage, const Feed& feed)
      : stage_(stage),
        feed_(feed),
        countdown_(stage.countdown_),
        drive_(stage.driveCurrent_),
        driveTarget_(stage.driveTarget_),
        crossover_(stage.crossoverCurrent_),
        crossoverTarget_(stage.crossoverTarget_),
        hp_(stage.highpass_.Current()),
        hpTarget_(stage.highpass_.Target()),
        limiter_{stage.releaseWeight_, stage.keepWeight_, stage.threshold_, stage.Makeup()},
        block1_(stage.blocks_.a),
        block2_(stage.blocks_.b) {
    s1_ = PairOf(stage.s1_[0], stage.s1_[1]);
    s2a_ = PairOf(stage.s2a_[0], stage.s2a_[1]);
    s2b_ = PairOf(stage.s2b_[0], stage.s2b_[1]);
    const BiquadCore::History h0 = stage.highpass_.ChannelHistory(0);
    const BiquadCore::History h1 = stage.highpass_.ChannelHistory(1);
    hpX1_ = PairOf(h0.x1, h1.x1);
    hpX2_ = PairOf(h0.x2, h1.x2);
    hpY1_ = PairOf(h0.y1, h1.y1);
    hpY2_ = PairOf(h0.y2, h1.y2);
    SpreadCoefficients();
    for (int32_t c = 0; c < kChannels; ++c) {
      delay_[c] = stage.delayLine_[c].data();
      delayPointer_[c] = stage.delayPointer_[c];
    }
  }

  // Frames up to the nearer block end, at least one; nor past the first
  // place of a delay line, so that the segment's places in each line are
  // consecutive (walking down from Line(c)) and need no mask.
  int32_t SegmentFrames(int32_t left) const {
    const int32_t span =
        std::max(1, std::min(std::min(kBlockFrames - block1_.index, kBlockFrames - block2_.index), left));
    return std::min(span, std::min(delayPointer_[0], delayPointer_[kChannels - 1]) + 1);
  }

  // Every 45th frame: drive, crossover and highpass close 1/32 of the way
  // to their targets, and decayed highpass histories become zeros.
  void Glide() {
    const double weightNew = stage_.stepWeightNew_;
    const double weightOld = stage_.stepWeightOld_;
    drive_ = static_cast<float>(weightOld * drive_ + weightNew * driveTarget_);
    crossover_.c1 = static_cast<float>(weightOld * crossover_.c1 + weightNew * crossoverTarget_.c1);
    crossover_.c2 = static_cast<float>(weightOld * crossover_.c2 + weightNew * crossoverTarget_.c2);
    crossover_.c3 = static_cast<float>(weightOld * crossover_.c3 + weightNew * crossoverTarget_.c3);
    BiquadCore::Step(hp_, hpTarget_, weightNew, weightOld);
    BiquadCore::ClearDecayedLanes(hpX1_, hpX2_, hpY1_, hpY2_);
    glided_ = true;
    SpreadCoefficients();
  }

  // The first pass over a segment: per frame the glide when due, the
  // crossover (its high band and the driven low band's curve index go to
  // scratch), and the output -- the limiter's read-out of 512 frames ago
  // plus the delayed high band, through the highpass; then the feed steps
  // over the frame's output.
  void SplitAndOutput(const float* in, float* out, int32_t span) {
    const float* const read1 = stage_.buffer1_.data() + block1_.position + 1;
    const float* const read2 = stage_.buffer2_.data() + block2_.position + 1;
    const float* const line0 = Line(0);
    const float* const line1 = Line(kChannels - 1);
    const LanePair one = LanePair::Splat(1.0);
    const LanePair indexScale = LanePair::Splat(ShaperCurve::kScale);
    for (int32_t f = 0; f < span; ++f) {
      if (stage::GlideDue(countdown_, stage_.stepPeriod_)) Glide();
      const int32_t e = f * kChannels;
      FloatPair low, high;
      AllpassCrossover::Step(AllpassCrossover::Input(LoadFloats(in + e)), c1_, c2_, c3_, s1_, s2a_, s2b_, low, high);
      StoreFloats(high, &stage_.highScratch_[e]);
      Store(LanePair::MulAdd(drivePair_, low.Widen(), one) * indexScale, &stage_.lowScratch_[e]);

      const LanePair processedLow = (LoadFloats(read1 + e) + LoadFloats(read2 + e)).Widen();
      const LanePair delayedHigh = PairOf(line0[-f], kChannels == 2 ? line1[-f] : 0.0f);
      const LanePair sum = processedLow + delayedHigh;
      const LanePair y = b0_ * sum + b2_ * hpX2_ + b1_ * hpX1_ - a1_ * hpY1_ - a2_ * hpY2_;
      hpX2_ = hpX1_;
      hpY2_ = hpY1_;
      hpX1_ = sum;
      hpY1_ = y;
      const FloatPair output = y.Narrow();
      StoreFloats(output, out + e);
      feed_.template Frame<kChannels>(output);
    }
  }

  // The second pass: per frame and channel the curve, the peaks, the
  // windowed writes into both blocks just behind the reads, and the high
  // band into its line.
  void ShapeAndLimit(int32_t span) {
    const float* const table = stage_.shaper_;
    float* const write1 = stage_.buffer1_.data() + block1_.position + 1;
    float* const write2 = stage_.buffer2_.data() + block2_.position + 1;
    float* const line0 = Line(0);
    float* const line1 = Line(kChannels - 1);
    const float* const low = stage_.lowScratch_.data();
    const float* const high = stage_.highScratch_.data();
    if constexpr (kChannels == 2) {
      // Both channels in the lanes of pairs, each lane as Interpolate and
      // the writes compute it. Each lane keeps its own running peak from the
      // same start: a peak only ever moves to a larger magnitude and a NaN
      // magnitude leaves it as it was, so the larger of the two lanes at the
      // end is the peak the frame order gives.
      // The clamp, the magnitudes, the peaks and the windowed products are
      // the same in float (FloatPair); the interpolation rounds only at its
      // end and stays in double.
      const FloatPair zero = FloatPair::Splat(0.0f);
      const FloatPair largest = FloatPair::Splat(ShaperCurve::kLargestIndex);
      const float* const w1 = stage_.window_.data() + block1_.index;
      const float* const w2 = stage_.window_.data() + block2_.index;
      FloatPair lanePeak1 = FloatPair::Splat(block1_.peak);
      FloatPair lanePeak2 = FloatPair::Splat(block2_.peak);
      for (int32_t f = 0; f < span; ++f) {
        const int32_t e = 2 * f;
        const LanePair index = FloatPair::Max(FloatPair::Min(largest, FloatPair::Load(low + e)), zero).Widen();
        int32_t i0, i1;
        const LanePair whole = index.Truncated(&i0, &i1);
        LanePair below, above;
        LanePair::FromNeighbours(&table[i0], &table[i1], below, above);
        const FloatPair shaped = (below + (index - whole) * (above - below)).Narrow();
        const FloatPair magnitude = shaped.Abs();
        lanePeak1 = FloatPair::Max(magnitude, lanePeak1);
        (FloatPair::Splat(w1[f]) * shaped).Store(write1 + e);
        lanePeak2 = FloatPair::Max(magnitude, lanePeak2);
        (FloatPair::Splat(w2[f]) * shaped).Store(write2 + e);
        line0[-f] = high[e];
        line1[-f] = high[e + 1];
      }
      block1_.peak = LargerLane(lanePeak1);
      block2_.peak = LargerLane(lanePeak2);
    } else {
      const float* const w1 = stage_.window_.data() + block1_.index;
      const float* const w2 = stage_.window_.data() + block2_.index;
      float peak1 = block1_.peak;
      float peak2 = block2_.peak;
      for (int32_t f = 0; f < span; ++f) {
        const float shaped = ShaperCurve::Interpolate(table, low[f]);
        const float magnitude = std::fabs(shaped);
        peak1 = magnitude > peak1 ? magnitude : peak1;
        write1[f] = static_cast<float>(static_cast<double>(w1[f]) * shaped);
        peak2 = magnitude > peak2 ? magnitude : peak2;
        write2[f] = static_cast<float>(static_cast<double>(w2[f]) * shaped);
        line0[-f] = high[f];
      }
      block1_.peak = peak1;
      block2_.peak = peak2;
    }
  }

  // Moves on by the segment and ends the blocks that are complete.
  void Advance(int32_t span) {
    for (int32_t c = 0; c < kChannels; ++c) delayPointer_[c] = (delayPointer_[c] - span) & kDelayMask;
    block1_.position += span * kChannels;
    block2_.position += span * kChannels;
    block1_.index += span;
    block2_.index += span;
    if (block1_.index == kBlockFrames) limiter_.EndBlock(stage_.buffer1_.data(), kBlockFrames * kChannels, block1_);
    if (block2_.index == kBlockFrames) limiter_.EndBlock(stage_.buffer2_.data(), kBlockFrames * kChannels, block2_);
  }

  // Hands the state back to the stage and the feed to the caller.
  void Finish(Feed& next) {
    BassExciter& s = stage_;
    s.blocks_.a = block1_;
    s.blocks_.b = block2_;
    s.countdown_ = countdown_;
    s.driveCurrent_ = drive_;
    s.crossoverCurrent_ = crossover_;
    s.highpass_.SetCurrent(hp_);
    s.s1_[0] = static_cast<float>(s1_.Lo());
    s.s2a_[0] = static_cast<float>(s2a_.Lo());
    s.s2b_[0] = static_cast<float>(s2b_.Lo());
    s.highpass_.SetChannelHistory(0, BiquadCore::History{hpX1_.Lo(), hpX2_.Lo(), hpY1_.Lo(), hpY2_.Lo()});
    if (kChannels == 2) {
      s.s1_[1] = static_cast<float>(s1_.Hi());
      s.s2a_[1] = static_cast<float>(s2a_.Hi());
      s.s2b_[1] = static_cast<float>(s2b_.Hi());
      s.highpass_.SetChannelHistory(1, BiquadCore::History{hpX1_.Hi(), hpX2_.Hi(), hpY1_.Hi(), hpY2_.Hi()});
    } else if (glided_) {
      // Mono leaves the second channel's history alone but for the clearing
      // every glide step applies to both; clearing twice is clearing once.
      BiquadCore::History second = s.highpass_.ChannelHistory(1);
      BiquadCore::ClearDecayed(second);
      s.highpass_.SetChannelHistory(1, second);
    }
    for (int32_t c = 0; c < kChannels; ++c) s.delayPointer_[c] = delayPointer_[c];
    next = feed_;
  }

 private:
  static LanePair PairOf(double first, double second) { return LanePair::Of(first, kChannels == 2 ? second : 0.0); }
  static FloatPair LoadFloats(const float* p) {
    return kChannels == 2 ? FloatPair::Load(p) : FloatPair::Of(p[0], 0.0f);
  }
  static void StoreFloats(const FloatPair& v, float* p) {
    if (kChannels == 2) {
      v.Store(p);
    } else {
      v.StoreLo(p);
    }
  }
  // A frame's samples, interleaved at p.
  static void Store(const LanePair& v, float* p) {
    if (kChannels == 2) {
      v.StoreFloats(p);
    } else {
      v.StoreLoFloat(p);
    }
  }
  // The segment's first place in a channel's delay line; the following
  // frames' places lie below it (SegmentFrames keeps them in the line).
  float* Line(int32_t channel) const { return delay_[channel] + delayPointer_[channel]; }
  void SpreadCoefficients() {
    c1_ = LanePair::Splat(crossover_.c1);
    c2_ = LanePair::Splat(crossover_.c2);
    c3_ = LanePair::Splat(crossover_.c3);
    drivePair_ = LanePair::Splat(drive_);
    b0_ = LanePair::Splat(hp_.b0);
    b1_ = LanePair::Splat(hp_.b1);
    b2_ = LanePair::Splat(hp_.b2);
    a1_ = LanePair::Splat(hp_.a1);
    a2_ = LanePair::Splat(hp_.a2);
  }

  BassExciter& stage_;
  Feed feed_;
  // Glides.
  int32_t countdown_;
  float drive_;
  const double driveTarget_;
  Crossover crossover_;
  const Crossover crossoverTarget_;
  BiquadCore::Coefficients hp_;
  const BiquadCore::Coefficients hpTarget_;
  bool glided_ = false;
  // The crossover's and the highpass's states and coefficients in lanes.
  LanePair s1_, s2a_, s2b_;
  LanePair hpX1_, hpX2_, hpY1_, hpY2_;
  LanePair c1_, c2_, c3_, drivePair_;
  LanePair b0_, b1_, b2_, a1_, a2_;
  // The limiter's two blocks; both channels share them.
  const LookAheadLimiter<double> limiter_;
  LookAheadBlock<double> block1_, block2_;
  // The high band's delay lines.
  float* delay_[kChannels];
  int32_t delayPointer_[kChannels];
};

template <int32_t kChannels, class Feed>
void BassExciter::Run(const float* in, float* out, int32_t frames, Feed& next) {
  Kernel<kChannels, Feed> kernel(*this, next);
  for (int32_t done = 0; done < frames;) {
    const int32_t span = kernel.SegmentFrames(frames - done);
    kernel.SplitAndOutput(in + done * kChannels, out + done * kChannels, span);
    kernel.ShapeAndLimit(span);
    kernel.Advance(span);
    done += span;
  }
  kernel.Finish(next);
}

}  // namespace veltrane
