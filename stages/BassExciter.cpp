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
constexpr double kCrossoverHz = 150.0;
// At rates below 300 Hz the crossover would sit at or above half the rate and
// its allpasses would be unstable; the design holds it at the highest corner
// there. Rates from 326 Hz up are unaffected.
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
// block a weight of 1 - exp(-2.2 / (fs / 2048)).
constexpr double kBlocksPerSamplePerQuarterSecond = 0.00048828125;  // 1 / 2048
constexpr int32_t kHalfBlock = BassExciter::kBlockFrames / 2;
}  // namespace

BassExciter::BassExciter(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
    : sampleRate_(sampleRate),
      bytesPerSample_(bytesPerSample),
      channels_(channels),
      fs_(static_cast<float>(sampleRate)),
      shaper_(ShaperCurve::Table()) {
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
  for (int32_t k = 0; k < kBlockFrames; ++k) windowPairs_[2 * k] = windowPairs_[2 * k + 1] = window_[k];
  threshold_ = static_cast<float>(std::pow(10.0, kThresholdExponent));
  releaseWeight_ = 1.0 - std::exp(-stage::kReleaseTimeConstants / (fs_ * kBlocksPerSamplePerQuarterSecond));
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
  peak1_ = peak2_ = 0.0;
  envelope1_ = envelope2_ = 0.0;
  position1_ = -1;
  phase1_ = 0;
  position2_ = kBlockFrames - 1;
  phase2_ = kHalfBlock;
  buffer1_.fill(0.0f);
  buffer2_.fill(0.0f);
  for (std::vector<float>& line : delayLine_) line.assign(line.size(), 0.0f);

  highpass_.Snap();
  highpass_.Clear();
  DesignHighpass();
  highpass_.Snap();

  crossoverCurrent_ = crossoverTarget_;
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
// buffer 1 and buffer 2, whose 512-frame blocks are 256 frames apart (phase 1
// and phase 2 count frames within each block, position 1 and 2 are the last
// element written). When a buffer's block is complete, its peak moves the
// envelope (instant attack, release weight g per block), the resulting gain
// scales the whole block in place, and the block is read out, element by
// element just ahead of the next writes, during the following 512 frames.
// Since w[k] + w[k + 256] = 1, the sum of the two reads is the shaped sample
// of 512 frames earlier, cross-faded between two gains that each already knew
// the peak of the block they apply to. The high band waits the same 512 frames
// in its delay line (read the oldest sample, store the newest in its place,
// pointer walking backward), then both bands are summed and highpassed.
// Peaks, positions, phases, envelopes, drive and crossover live in locals and
// go back into the object at the end; the countdown paces the 1/32 smoothing
// steps every 45 frames.
namespace {
// What Run feeds the frames it produces to when nobody steps along.
struct NoFeed {
  template <int32_t kChannels>
  void Frame(const float*) {}
};

// The running peak of two lanes that each started from the same peak: the
// second taken where it is larger, as the frame loop takes a magnitude.
inline float LargerLane(const LanePair& peaks) {
  const double lo = peaks.Lo();
  const double hi = peaks.Hi();
  return static_cast<float>(hi > lo ? hi : lo);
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
  const LookAheadLimiter<double> limiter{releaseWeight_, keepWeight_, threshold_, 1.0 / threshold_};
  const int32_t blockElements = kBlockFrames * channels;
  float peak1 = static_cast<float>(peak1_);
  float peak2 = static_cast<float>(peak2_);
  BiquadCore::Coefficients hp = highpass_.Current();
  BiquadCore::History history[kMaxChannels] = {highpass_.ChannelHistory(0), highpass_.ChannelHistory(1)};
  for (int32_t f = 0; f < frames; ++f) {
    if (countdown_-- <= 0) {
      driveCurrent_ = static_cast<float>(stepWeightOld_ * driveCurrent_ + stepWeightNew_ * driveTarget_);
      crossoverCurrent_.c1 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c1 + stepWeightNew_ * crossoverTarget_.c1);
      crossoverCurrent_.c2 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c2 + stepWeightNew_ * crossoverTarget_.c2);
      crossoverCurrent_.c3 =
          static_cast<float>(stepWeightOld_ * crossoverCurrent_.c3 + stepWeightNew_ * crossoverTarget_.c3);
      BiquadCore::Step(hp, highpass_.Target(), stepWeightNew_, stepWeightOld_);
      for (BiquadCore::History& h : history) BiquadCore::ClearDecayed(h);
      countdown_ = stepPeriod_;
    }
    for (int32_t c = 0; c < channels; ++c) {
      const Crossover& x = crossoverCurrent_;
      float low, high;
      AllpassCrossover::StepPlain(in[f * channels + c], x.c1, x.c2, x.c3, s1_[c], s2a_[c], s2b_[c], low, high);
      const float index = static_cast<float>((static_cast<double>(driveCurrent_) * low + 1.0) * ShaperCurve::kScale);

      float& entry1 = buffer1_[position1_ + 1 + c];
      float& entry2 = buffer2_[position2_ + 1 + c];
      float& delayed = delayLine_[c][delayPointer_[c]];
      const float processedLow = entry1 + entry2;
      const double sum = static_cast<double>(processedLow) + delayed;
      out[f * channels + c] = static_cast<float>(BiquadCore::Filter(hp, history[c], sum));

      const float shaped = ShaperCurve::Interpolate(shaper_, index);
      const float magnitude = std::fabs(shaped);
      peak1 = magnitude > peak1 ? magnitude : peak1;
      entry1 = static_cast<float>(static_cast<double>(window_[phase1_]) * shaped);
      peak2 = magnitude > peak2 ? magnitude : peak2;
      entry2 = static_cast<float>(static_cast<double>(window_[phase2_]) * shaped);
      delayed = high;
      delayPointer_[c] = (delayPointer_[c] - 1) & kDelayMask;
    }
    position1_ += channels;
    position2_ += channels;
    if (++phase1_ == kBlockFrames) {
      limiter.EndBlock(buffer1_.data(), blockElements, peak1, envelope1_, gain1_);
      phase1_ = 0;
      position1_ = -1;
    }
    if (++phase2_ == kBlockFrames) {
      limiter.EndBlock(buffer2_.data(), blockElements, peak2, envelope2_, gain2_);
      phase2_ = 0;
      position2_ = -1;
    }
  }
  peak1_ = peak1;
  peak2_ = peak2;
  highpass_.SetCurrent(hp);
  highpass_.SetChannelHistory(0, history[0]);
  highpass_.SetChannelHistory(1, history[1]);
}

// The call runs in segments that end where the next block ends. Within a
// segment the output depends only on what was stored at least 512 frames
// earlier: the limiter's reads come from entries written a block before and
// scaled at the last block end, the delayed high band from the line. So the
// first loop runs the crossovers (the recursions that bound the speed) side
// by side with that output path -- reads, sum, highpass -- and the second
// loop does the rest of the frame: curve lookups, peaks, the windowed writes
// and the high band into the line. Every entry is still read before it is
// rewritten, and every value is computed as before. The first loop also
// steps the feed, the next stage's crossover, on each output frame as it is
// made: the two crossovers' recursions are each a long chain of dependent
// steps per frame, and in one loop the two chains overlap instead of each
// setting the pace of a loop of its own.
template <int32_t kChannels, class Feed>
void BassExciter::Run(const float* in, float* out, int32_t frames, Feed& next) {
  // A local copy, so its recursions stay in registers: the caller's object
  // could alias the stores of the loop.
  Feed feed = next;
  static_assert((kBlockFrames & (kBlockFrames - 1)) == 0, "the delay line is addressed with a mask");
  constexpr int32_t kDelayMask = kBlockFrames - 1;
  const double weightNew = stepWeightNew_;
  const double weightOld = stepWeightOld_;
  const int32_t period = stepPeriod_;
  int32_t countdown = countdown_;
  float drive = driveCurrent_;
  const double driveTarget = driveTarget_;
  Crossover x = crossoverCurrent_;
  const Crossover xTarget = crossoverTarget_;
  BiquadCore::Coefficients hp = highpass_.Current();
  const BiquadCore::Coefficients hpTarget = highpass_.Target();
  // Both channels' crossover and highpass run in the two lanes of pairs (a
  // mono stream beside zeros, its second channel's state left alone).
  auto pairOf = [](double first, double second) { return LanePair::Of(first, kChannels == 2 ? second : 0.0); };
  LanePair s1 = pairOf(s1_[0], s1_[1]);
  LanePair s2a = pairOf(s2a_[0], s2a_[1]);
  LanePair s2b = pairOf(s2b_[0], s2b_[1]);
  const BiquadCore::History h0 = highpass_.ChannelHistory(0);
  const BiquadCore::History h1 = highpass_.ChannelHistory(1);
  LanePair x1 = pairOf(h0.x1, h1.x1);
  LanePair x2 = pairOf(h0.x2, h1.x2);
  LanePair y1 = pairOf(h0.y1, h1.y1);
  LanePair y2 = pairOf(h0.y2, h1.y2);
  const LanePair one = LanePair::Splat(1.0);
  const LanePair indexScale = LanePair::Splat(ShaperCurve::kScale);
  LanePair c1 = LanePair::Splat(x.c1), c2 = LanePair::Splat(x.c2), c3 = LanePair::Splat(x.c3);
  LanePair pairDrive = LanePair::Splat(drive);
  LanePair b0 = LanePair::Splat(hp.b0), b1 = LanePair::Splat(hp.b1), b2 = LanePair::Splat(hp.b2);
  LanePair a1 = LanePair::Splat(hp.a1), a2 = LanePair::Splat(hp.a2);
  bool glided = false;
  float* delay[kChannels];
  int32_t delayPointer[kChannels];
  for (int32_t c = 0; c < kChannels; ++c) {
    delay[c] = delayLine_[c].data();
    delayPointer[c] = delayPointer_[c];
  }

  const float* const table = shaper_;
  const float* const window = window_.data();
  float* const buffer1 = buffer1_.data();
  float* const buffer2 = buffer2_.data();
  const int32_t blockElements = kBlockFrames * kChannels;
  float peak1 = static_cast<float>(peak1_);
  float peak2 = static_cast<float>(peak2_);
  int32_t position1 = position1_;
  int32_t position2 = position2_;
  int32_t phase1 = phase1_;
  int32_t phase2 = phase2_;
  double envelope1 = envelope1_;
  double envelope2 = envelope2_;
  float gain1 = gain1_;
  float gain2 = gain2_;
  const double release = releaseWeight_;
  const double keep = keepWeight_;
  // Both channels share the limiter: one block holds both, so one peak
  // sets the gain of both.
  // The make-up 1/T is a step of the gain formula, not a stored value: it
  // stays in double, and only the gain is rounded, where it is stored.
  const LookAheadLimiter<double> limiter{release, keep, threshold_, 1.0 / threshold_};
  auto closeBlock = [&](float& peak, double& envelope, float& gain, float* buffer, int32_t& phase, int32_t& position) {
    limiter.EndBlock(buffer, blockElements, peak, envelope, gain);
    phase = 0;
    position = -1;
  };

  for (int32_t done = 0; done < frames;) {
    int32_t span = std::min(kBlockFrames - phase1, kBlockFrames - phase2);
    span = std::max(1, std::min(span, frames - done));
    // Nor past the first place of a delay line, so that the segment's
    // places in each line are consecutive (walking down from line[c]).
    span = std::min(span, std::min(delayPointer[0], delayPointer[kChannels - 1]) + 1);
    float* const line0 = delay[0] + delayPointer[0];
    float* const line1 = delay[kChannels - 1] + delayPointer[kChannels - 1];
    const float* const segmentIn = in + done * kChannels;
    float* const segmentOut = out + done * kChannels;
    float* const read1 = buffer1 + position1 + 1;
    float* const read2 = buffer2 + position2 + 1;
    auto load = [](const float* p) { return kChannels == 2 ? LanePair::FromFloats(p) : LanePair::Of(p[0], 0.0); };
    // A frame's samples, interleaved at p.
    auto store = [](const LanePair& v, float* p) {
      if (kChannels == 2) {
        v.StoreFloats(p);
      } else {
        v.StoreLoFloat(p);
      }
    };

    for (int32_t f = 0; f < span; ++f) {
      if (countdown-- <= 0) {
        drive = static_cast<float>(weightOld * drive + weightNew * driveTarget);
        x.c1 = static_cast<float>(weightOld * x.c1 + weightNew * xTarget.c1);
        x.c2 = static_cast<float>(weightOld * x.c2 + weightNew * xTarget.c2);
        x.c3 = static_cast<float>(weightOld * x.c3 + weightNew * xTarget.c3);
        BiquadCore::Step(hp, hpTarget, weightNew, weightOld);
        BiquadCore::ClearDecayedLanes(x1, x2, y1, y2);  // with every glide step
        glided = true;
        countdown = period;
        c1 = LanePair::Splat(x.c1);
        c2 = LanePair::Splat(x.c2);
        c3 = LanePair::Splat(x.c3);
        pairDrive = LanePair::Splat(drive);
        b0 = LanePair::Splat(hp.b0);
        b1 = LanePair::Splat(hp.b1);
        b2 = LanePair::Splat(hp.b2);
        a1 = LanePair::Splat(hp.a1);
        a2 = LanePair::Splat(hp.a2);
      }
      const int32_t e = f * kChannels;
      LanePair low, high;
      AllpassCrossover::Step(load(segmentIn + e), c1, c2, c3, s1, s2a, s2b, low, high);
      store(high, &highScratch_[e]);
      store((pairDrive * low.RoundedToFloat() + one) * indexScale, &lowScratch_[e]);

      const LanePair processedLow = (load(read1 + e) + load(read2 + e)).RoundedToFloat();
      const LanePair delayedHigh = pairOf(line0[-f], kChannels == 2 ? line1[-f] : 0.0f);
      const LanePair sum = processedLow + delayedHigh;
      const LanePair y = b0 * sum + b2 * x2 + b1 * x1 - a1 * y1 - a2 * y2;
      x2 = x1;
      y2 = y1;
      x1 = sum;
      y1 = y;
      store(y, segmentOut + e);
      feed.template Frame<kChannels>(segmentOut + e);
    }

    float* const b1 = read1;
    float* const b2 = read2;
    const float* const w1 = window + phase1;
    const float* const w2 = window + phase2;
    if constexpr (kChannels == 2) {
      // Both channels in the lanes of pairs, each lane as Interpolate and
      // the writes compute it. Each lane keeps its own running peak from the
      // same start: a peak only ever moves to a larger magnitude and a NaN
      // magnitude leaves it as it was, so the larger of the two lanes at the
      // end is the peak the frame order gives.
      const LanePair zero = LanePair::Splat(0.0);
      const LanePair largest = LanePair::Splat(ShaperCurve::kLargestIndex);
      const double* const wp1 = windowPairs_.data() + 2 * phase1;
      const double* const wp2 = windowPairs_.data() + 2 * phase2;
      LanePair lanePeak1 = LanePair::Splat(peak1);
      LanePair lanePeak2 = LanePair::Splat(peak2);
      for (int32_t f = 0; f < span; ++f) {
        const int32_t e = 2 * f;
        const LanePair idx = LanePair::Max(LanePair::Min(largest, LanePair::FromFloats(&lowScratch_[e])), zero);
        int32_t i0, i1;
        const LanePair whole = idx.Truncated(&i0, &i1);
        LanePair lo, hi;
        LanePair::FromNeighbours(&table[i0], &table[i1], lo, hi);
        const LanePair shaped = (lo + (idx - whole) * (hi - lo)).RoundedToFloat();
        const LanePair magnitude = shaped.Abs();
        lanePeak1 = LanePair::Max(magnitude, lanePeak1);
        (LanePair::FromDoubles(wp1 + e) * shaped).StoreFloats(b1 + e);
        lanePeak2 = LanePair::Max(magnitude, lanePeak2);
        (LanePair::FromDoubles(wp2 + e) * shaped).StoreFloats(b2 + e);
        line0[-f] = highScratch_[e];
        line1[-f] = highScratch_[e + 1];
      }
      peak1 = LargerLane(lanePeak1);
      peak2 = LargerLane(lanePeak2);
    } else {
      for (int32_t f = 0; f < span; ++f) {
        const float shaped = ShaperCurve::Interpolate(table, lowScratch_[f]);
        const float magnitude = std::fabs(shaped);
        peak1 = magnitude > peak1 ? magnitude : peak1;
        b1[f] = static_cast<float>(static_cast<double>(w1[f]) * shaped);
        peak2 = magnitude > peak2 ? magnitude : peak2;
        b2[f] = static_cast<float>(static_cast<double>(w2[f]) * shaped);
        line0[-f] = highScratch_[f];
      }
    }
    for (int32_t c = 0; c < kChannels; ++c) delayPointer[c] = (delayPointer[c] - span) & kDelayMask;
    position1 += span * kChannels;
    position2 += span * kChannels;
    phase1 += span;
    phase2 += span;
    done += span;

    if (phase1 == kBlockFrames) closeBlock(peak1, envelope1, gain1, buffer1, phase1, position1);
    if (phase2 == kBlockFrames) closeBlock(peak2, envelope2, gain2, buffer2, phase2, position2);
  }

  peak1_ = peak1;
  peak2_ = peak2;
  position1_ = position1;
  position2_ = position2;
  phase1_ = phase1;
  phase2_ = phase2;
  envelope1_ = envelope1;
  envelope2_ = envelope2;
  gain1_ = gain1;
  gain2_ = gain2;
  countdown_ = countdown;
  driveCurrent_ = drive;
  crossoverCurrent_ = x;
  highpass_.SetCurrent(hp);
  s1_[0] = static_cast<float>(s1.Lo());
  s2a_[0] = static_cast<float>(s2a.Lo());
  s2b_[0] = static_cast<float>(s2b.Lo());
  highpass_.SetChannelHistory(0, BiquadCore::History{x1.Lo(), x2.Lo(), y1.Lo(), y2.Lo()});
  if (kChannels == 2) {
    s1_[1] = static_cast<float>(s1.Hi());
    s2a_[1] = static_cast<float>(s2a.Hi());
    s2b_[1] = static_cast<float>(s2b.Hi());
    highpass_.SetChannelHistory(1, BiquadCore::History{x1.Hi(), x2.Hi(), y1.Hi(), y2.Hi()});
  } else if (glided) {
    // Mono leaves the second channel's history alone but for the clearing
    // every glide step applies to both; clearing twice is clearing once.
    BiquadCore::History second = highpass_.ChannelHistory(1);
    BiquadCore::ClearDecayed(second);
    highpass_.SetChannelHistory(1, second);
  }
  for (int32_t c = 0; c < kChannels; ++c) delayPointer_[c] = delayPointer[c];
  next = feed;
}

}  // namespace veltrane
