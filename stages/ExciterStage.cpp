#include "stages/ExciterStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stages/ExciterCrossover.h"
#include "stages/LanePair.h"
#include "stages/ShaperCurve.h"
#include "stages/StageConstants.h"

namespace veltrane {

namespace {

// Below 5 kHz the crossover would sit at or above half the rate, where the
// prewarped u turns negative or infinite and the allpasses' coefficients leave
// the unit circle: the stage would blow up to infinity and NaN. The design
// holds it at the highest corner there; at 5431 Hz and above nothing changes.
constexpr double kCrossoverHz = 2500.0;
constexpr double kGainSmoothingHz = 799.9999046325712;

constexpr double kAmountPerExcite = 200.0;
constexpr double kExciteSpan = 0.8;
constexpr double kExciteFloor = 0.2;
constexpr double kDriveRange = 1.0 - static_cast<double>(0.2f);  // the span of single-precision constants
constexpr double kDriveFloor = 0.2f;
constexpr double kDrivePerAmount = 0.02;
constexpr double kDriveScale = 4.0;
constexpr double kMixPerAmount = 0.01;
constexpr double kMixLevel = 0.5011872053146362;  // -6 dB as a single-precision value

// The shaper curve relates an input level to an output level; here it is
// turned into a gain per level, T[i] x x_i = S[i] x 1024 / 1023.5, so that
// multiplying by a smoothed T shapes with (almost exactly) the same curve.
// No x_i is zero: the levels sit half a step either side of it.
constexpr double kGainTableScale = 1024.0;

// What the shaping loops read and never change, copied out of the stage so
// that it stays in registers.
struct ShapeConstants {
  float k1, k2, k3;
  float drive, mix;
  const float* table;
  float upperNumerator, lowerNumerator;
  float gainWeight, gainWeightOld;
};

// The drive and mix glide (see Process) in locals for a loop: the targets,
// the weights, the period and the countdown.
struct DriveMixGlide {
  float driveTarget, mixTarget;
  double stepNew, stepOld;
  int32_t period;
  int32_t countdown;
  // Once a frame: on the frames the glide is due, moves the drive and mix
  // one step and says so.
  bool Frame(ShapeConstants& p) {
    if (!stage::GlideDue(countdown, period)) return false;
    p.drive = static_cast<float>(stepNew * driveTarget + stepOld * p.drive);
    p.mix = static_cast<float>(stepNew * mixTarget + stepOld * p.mix);
    return true;
  }
};

// a where the condition holds, else b, chosen through the bits: the choice
// follows the signal, so a branch would be mispredicted all the time, and
// the compiler would otherwise move the costly arm back behind one.
inline float Select(bool condition, float a, float b) {
  uint32_t bitsA, bitsB;
  std::memcpy(&bitsA, &a, sizeof bitsA);
  std::memcpy(&bitsB, &b, sizeof bitsB);
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  const uint32_t bits = (bitsA & mask) | (bitsB & ~mask);
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// The gain the curve gives a driven sample s. Beyond +-1 it is the edge
// entry over s; both candidates are computed and one is picked.
inline float CurveGain(float s, const ShapeConstants& p) {
  const float numerator = s > 1.0f ? p.upperNumerator : p.lowerNumerator;
  const float beyond = static_cast<float>(static_cast<double>(numerator) / s);
  const float within = ShaperCurve::Interpolate(p.table, ShaperCurve::IndexOf(s));
  return Select(std::fabs(s) > 1.0f, beyond, within);
}

// The smoothed gain applied to s, the normaliser's gain divided out again and
// the result added to the delayed low band at the mix gain.
inline float Restore(float s, float g, double divisor, float lowDelayed, float mix, float& smoothedGain,
                     const ShapeConstants& p) {
  smoothedGain =
      static_cast<float>(static_cast<double>(p.gainWeight) * g + static_cast<double>(p.gainWeightOld) * smoothedGain);
  float y = static_cast<float>(static_cast<double>(smoothedGain) * s);
  y = static_cast<float>(y / divisor);
  return static_cast<float>(static_cast<double>(mix) * y + lowDelayed);
}

}  // namespace

struct ExciterStage::ShapeState {
  ShapeConstants p;
  DriveMixGlide glide;
  float gain[kMaxChannels];  // the smoothed curve gains
};

ExciterStage::ExciterStage(int32_t sampleRate, int32_t /*bytesPerSample*/, int32_t channels)
    : channels_(channels),
      fs_(static_cast<float>(sampleRate)),
      normalisers_{{BlockNormaliser(fs_), BlockNormaliser(fs_)}},
      lowDelays_{{DelayLine(BlockNormaliser::kBlockFrames), DelayLine(BlockNormaliser::kBlockFrames)}} {
  const float* curve = ShaperCurve::Table();
  for (int32_t i = 0; i < kTableSize; ++i) {
    gainTable_[i] = static_cast<float>(curve[i] * kGainTableScale / (i - static_cast<double>(ShaperCurve::kScale)));
  }
  Reinit();
  Reset();
}

// a is only a step of the formula, not a setting the stage keeps, so it stays
// in double; only amount and the two targets are rounded, where they are
// stored. (Rounding a too moves the drive target at p = 0 from 0.83999997 to
// 0.84000003, and about a quarter of all settings by a float step.)
void ExciterStage::SetExcite(float excite) {
  const double a = kExciteSpan * excite + kExciteFloor;
  amount_ = static_cast<float>(kAmountPerExcite * a);
  driveTarget_ = static_cast<float>(a * kDriveRange * kDriveScale + kDriveFloor);
  mixTarget_ = static_cast<float>(kMixLevel / (amount_ * kMixPerAmount + 1.0));
}

void ExciterStage::DesignCrossover() {
  // The prewarped u is held as float before the three coefficients: the
  // coefficients come out as this stage's design gives them only that way.
  const AllpassCrossover::Coefficients c = AllpassCrossover::Design(kCrossoverHz, fs_, true);
  k1_ = c.c1;
  k2_ = c.c2;
  k3_ = c.c3;
}

void ExciterStage::Reinit() {
  DesignCrossover();
  for (auto& normaliser : normalisers_) normaliser.Reinit(fs_);
  for (auto& delay : lowDelays_) delay.Resize(BlockNormaliser::kBlockFrames);

  stepNew_ = kStepNew;
  stepOld_ = kStepOld;
  stepPeriod_ = kStepPeriod;
  countdown_ = 0;

  // Note the mix here lacks the -6 dB of SetExcite: a stage that is never
  // given a setting runs with the louder mix.
  driveTarget_ = static_cast<float>(amount_ * kDrivePerAmount * kDriveRange + kDriveFloor);
  mixTarget_ = static_cast<float>(1.0 / (amount_ * kMixPerAmount + 1.0));

  upperNumerator_ = gainTable_[kTableSize - 1];
  lowerNumerator_ = -gainTable_[0];
  double c = 1.0 - std::exp(-2.0 * stage::kPi * kGainSmoothingHz / fs_);
  c = std::min(std::max(c, 0.0), 1.0);
  gainWeight_ = static_cast<float>(c);
  gainWeightOld_ = static_cast<float>(1.0 - gainWeight_);
}

void ExciterStage::Reset() {
  DesignCrossover();
  s1_.fill(0.0f);
  s2_.fill(0.0f);
  s3_.fill(0.0f);
  smoothedGain_.fill(1.0f);
  for (auto& normaliser : normalisers_) normaliser.Reset();
  for (auto& delay : lowDelays_) delay.Clear();
  driveCurrent_ = driveTarget_;
  mixCurrent_ = mixTarget_;
  countdown_ = 0;
}

// State while the loops run: drive and mix glide 1/32 of the way to their
// targets on the first frame after a reset and then every 45th (countdown,
// shared by both channels). Per channel the crossover carries its states s1
// (first-order branch) and s2/s3 (inner/outer state of the second-order
// branch); the smoothed shaper gain, a cursor on the normaliser (two block
// buffers 256 frames apart, positions, window indices, peaks, envelopes,
// gains) and one on the 512-frame low-band delay live in locals; all go back
// into the object at the end. The trick: the shaper sees the high band after
// the normaliser has scaled it under 1.0, so its curve is always driven over
// the same range whatever the level, and dividing by the same window-weighted
// gains afterwards restores the level, leaving only the bend of the curve.
void ExciterStage::Process(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  const Bands own = OwnBands();
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(frames - done, kChunkFrames);
    Split(in + done * channels, own, channels, n);
    ShapeChunk(own, out + done * channels, channels, n);
    done += n;
  }
}

void ExciterStage::Split(const float* in, const Bands& bands, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  ExciterCrossover crossover = BeginCrossover(channels, bands);
  if (channels == 1) {
    for (int32_t f = 0; f < frames; ++f) crossover.Frame<1>(in + f);
  } else {
    for (int32_t f = 0; f < frames; ++f) crossover.Frame<2>(in + 2 * f);
  }
  EndCrossover(crossover);
  FinishSplit(bands, channels, frames);
}

void ExciterStage::Shape(const Bands& bands, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(frames - done, kChunkFrames);
    ShapeChunk(bands.At(done, channels), out + done * channels, channels, n);
    done += n;
  }
}

// Each frame: the glide, then per channel the crossover, the normaliser and
// the low-band delay, the drive, the curve gain and the restore -- the same
// values the passes of ProcessCrossed compute, one at a time.
void ExciterStage::ProcessPlain(const float* in, float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  ShapeState state = BeginShape();
  ShapeConstants& p = state.p;
  BlockNormaliser::Cursor normaliser[kMaxChannels] = {normalisers_[0].Begin(), normalisers_[1].Begin()};
  DelayLine::Cursor lowDelay[kMaxChannels] = {lowDelays_[0].Begin(), lowDelays_[1].Begin()};
  for (int32_t f = 0; f < frames; ++f) {
    state.glide.Frame(p);
    for (int32_t c = 0; c < channels; ++c) {
      float low, high;
      AllpassCrossover::StepPlain(in[f * channels + c], k1_, k2_, k3_, s1_[c], s2_[c], s3_[c], low, high);
      const float normalised = normaliser[c].Step(high);
      const double divisor = normaliser[c].Divisor();
      const float lowDelayed = lowDelay[c].Step(low);
      const float s = static_cast<float>(static_cast<double>(p.drive) * normalised);
      out[f * channels + c] = Restore(s, CurveGain(s, p), divisor, lowDelayed, p.mix, state.gain[c], p);
    }
  }
  for (int32_t c = 0; c < channels; ++c) {
    normalisers_[c].End(normaliser[c]);
    lowDelays_[c].End(lowDelay[c]);
  }
  EndShape(state);
}

ExciterStage::Bands ExciterStage::OwnBands() {
  return Bands{{lowScratch_[0].data(), lowScratch_[1].data()}, highScratch_.data(), divisorScratch_.data()};
}

ExciterCrossover ExciterStage::BeginCrossover(int16_t channels) {
  return BeginCrossover(channels, OwnBands());
}

ExciterCrossover ExciterStage::BeginCrossover(int16_t channels, const Bands& bands) {
  channels_ = channels;
  ExciterCrossover crossover(k1_, k2_, k3_, bands.low, bands.high);
  crossover.SetState(s1_.data(), s2_.data(), s3_.data());
  return crossover;
}

void ExciterStage::EndCrossover(const ExciterCrossover& crossover) {
  // A mono stream leaves the second channel's states as they were.
  float s1[kMaxChannels], s2[kMaxChannels], s3[kMaxChannels];
  crossover.GetState(s1, s2, s3);
  for (int32_t c = 0; c < channels_ && c < kMaxChannels; ++c) {
    s1_[c] = s1[c];
    s2_[c] = s2[c];
    s3_[c] = s3[c];
  }
}

// The passes after the crossover, each a short loop whose state fits in
// registers: the normalisers and low-band delays per channel here, then (in
// ShapeChunk) the curve gains, then the smoothing and restore. The passes
// meet in the bands and the scratch arrays; the arithmetic per sample is
// unchanged.
void ExciterStage::FinishSplit(const Bands& bands, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  // The high band becomes the normalised band, the low band the delayed one.
  if (channels == 2) {
    BlockNormaliser::Cursor left = normalisers_[0].Begin();
    BlockNormaliser::Cursor right = normalisers_[1].Begin();
    BlockNormaliser::RunPair(left, right, bands.high, bands.divisors, frames);
    normalisers_[0].End(left);
    normalisers_[1].End(right);
  } else {
    BlockNormaliser::Cursor normaliser = normalisers_[0].Begin();
    normaliser.Run(bands.high, bands.divisors, frames);
    normalisers_[0].End(normaliser);
  }
  for (int32_t c = 0; c < channels; ++c) {
    DelayLine::Cursor lowDelay = lowDelays_[c].Begin();
    lowDelay.Run(bands.low[c], frames);
    lowDelays_[c].End(lowDelay);
  }
}

void ExciterStage::ProcessCrossed(float* out, int16_t channels, int32_t frames) {
  channels_ = channels;
  if (frames <= 0 || (channels != 1 && channels != 2)) return;
  const Bands own = OwnBands();
  FinishSplit(own, channels, frames);
  ShapeChunk(own, out, channels, frames);
}

ExciterStage::ShapeState ExciterStage::BeginShape() const {
  return ShapeState{{k1_, k2_, k3_, driveCurrent_, mixCurrent_, gainTable_.data(), upperNumerator_, lowerNumerator_,
                     gainWeight_, gainWeightOld_},
                    {driveTarget_, mixTarget_, stepNew_, stepOld_, stepPeriod_, countdown_},
                    {smoothedGain_[0], smoothedGain_[1]}};
}

void ExciterStage::EndShape(const ShapeState& state) {
  smoothedGain_[0] = state.gain[0];
  smoothedGain_[1] = state.gain[1];
  driveCurrent_ = state.p.drive;
  mixCurrent_ = state.p.mix;
  countdown_ = state.glide.countdown;
}

// The driven samples replace the normalised ones (stereo: go to scratch,
// interleaved, so that each pass loads a frame's pair at once); their curve
// gains and each frame's mix go to scratch. Nothing there depends on the
// previous frame but the glide, so the lookups of many frames overlap.
void ExciterStage::ShapeChunk(const Bands& bands, float* out, int16_t channels, int32_t frames) {
  ShapeState state = BeginShape();
  if (channels == 1) {
    ShapeMono(bands, out, frames, state);
  } else {
    ShapeStereo(bands, out, frames, state);
  }
  EndShape(state);
}

void ExciterStage::ShapeMono(const Bands& bands, float* out, int32_t frames, ShapeState& io) {
  // In a local for the loops: the stores to the bands and the output could
  // alias the caller's copy.
  ShapeState state = io;
  ShapeConstants& p = state.p;
  float* const low = bands.low[0];
  float* const high = bands.high;
  const double* const divisors = bands.divisors;
  float* const curve = curveScratch_.data();
  float* const mix = mixScratch_.data();
  for (int32_t f = 0; f < frames; ++f) {
    state.glide.Frame(p);
    mix[f] = p.mix;
    high[f] = static_cast<float>(static_cast<double>(p.drive) * high[f]);
    curve[f] = CurveGain(high[f], p);
  }
  for (int32_t f = 0; f < frames; ++f) {
    out[f] = Restore(high[f], curve[f], divisors[f], low[f], mix[f], state.gain[0], p);
  }
  io = state;
}

// Stereo in the lanes of pairs: CurveGain and Restore for both channels at
// once, every lane computed as they compute it. Two passes: the drive, then
// the curve and the restore.
void ExciterStage::ShapeStereo(const Bands& bands, float* out, int32_t frames, ShapeState& io) {
  // In a local for the loops: the stores to the bands and the output could
  // alias the caller's copy.
  ShapeState state = io;
  DriveStereo(bands, frames, state);
  RestoreStereo(bands, out, frames, state);
  io = state;
}

// The glide, each frame's mix (in both lanes, ready to multiply), the
// driven samples and their curve indices, into scratch.
void ExciterStage::DriveStereo(const Bands& bands, int32_t frames, ShapeState& state) {
  ShapeConstants& p = state.p;
  const float* const high = bands.high;
  float* const curve = curveScratch_.data();
  float* const driven = drivenScratch_.data();
  double* const mixPairs = mixPairScratch_.data();
  const LanePair one = LanePair::Splat(1.0);
  const LanePair scale = LanePair::Splat(ShaperCurve::kScale);
  const FloatPair zeroF = FloatPair::Splat(0.0f);
  const FloatPair largestF = FloatPair::Splat(ShaperCurve::kLargestIndex);
  FloatPair drive = FloatPair::Splat(p.drive);
  LanePair mixPair = LanePair::Splat(p.mix);
  for (int32_t f = 0; f < frames; ++f) {
    if (state.glide.Frame(p)) {
      drive = FloatPair::Splat(p.drive);
      mixPair = LanePair::Splat(p.mix);
    }
    mixPair.StoreDoubles(&mixPairs[2 * f]);
    // Float steps where the double form rounds each step to float (see
    // FloatPair), double where it rounds only after two.
    const FloatPair s = drive * FloatPair::Load(&high[2 * f]);
    s.Store(&driven[2 * f]);
    FloatPair::Max(FloatPair::Min(largestF, ((s.Widen() + one) * scale).Narrow()), zeroF).Store(&curve[2 * f]);
  }
}

// The lookups, then the smoothing and restore, in one loop: the smoothing is
// a chain of dependent steps from frame to frame that bounds a loop of its
// own, and the lookups' independent work runs beside it. A curve gain is a
// float (both candidates are rounded), so using it at once is using it as
// stored.
void ExciterStage::RestoreStereo(const Bands& bands, float* out, int32_t frames, ShapeState& state) {
  const ShapeConstants& p = state.p;
  const float* const low0 = bands.low[0];
  const float* const low1 = bands.low[1];
  const double* const divisors = bands.divisors;
  const float* const curve = curveScratch_.data();
  const float* const driven = drivenScratch_.data();
  const double* const mixPairs = mixPairScratch_.data();
  const FloatPair oneF = FloatPair::Splat(1.0f);
  const FloatPair upper = FloatPair::Splat(p.upperNumerator);
  const FloatPair lower = FloatPair::Splat(p.lowerNumerator);
  const float* const table = p.table;
  const LanePair weight = LanePair::Splat(p.gainWeight);
  const LanePair weightOld = LanePair::Splat(p.gainWeightOld);
  LanePair smoothed = LanePair::Of(state.gain[0], state.gain[1]);
  for (int32_t f = 0; f < frames; ++f) {
    const FloatPair s = FloatPair::Load(&driven[2 * f]);
    const LanePair idx = LanePair::FromFloats(&curve[2 * f]);
    const FloatPair beyond = FloatPair::IfGreater(s, oneF, upper, lower) / s;
    int32_t i0, i1;
    const LanePair whole = idx.Truncated(&i0, &i1);
    LanePair lo, hi;
    LanePair::FromNeighbours(&table[i0], &table[i1], lo, hi);
    const FloatPair within = (lo + (idx - whole) * (hi - lo)).Narrow();
    const LanePair gain = FloatPair::IfGreater(s.Abs(), oneF, beyond, within).Widen();
    // Weights, gains and the smoothed gain are all held as float: the
    // fused product is the rounded one, a step shorter on the chain.
    const FloatPair smoothedF = LanePair::MulAdd(weightOld, smoothed, weight * gain).Narrow();
    smoothed = smoothedF.Widen();
    LanePair y = (smoothedF * s).Widen();
    y = (y / LanePair::FromDoubles(&divisors[2 * f])).RoundedToFloat();
    LanePair::MulAdd(LanePair::FromDoubles(&mixPairs[2 * f]), y, LanePair::FromFloats(&low0[f], &low1[f]))
        .StoreFloats(out + 2 * f);
  }
  state.gain[0] = static_cast<float>(smoothed.Lo());
  state.gain[1] = static_cast<float>(smoothed.Hi());
}

}  // namespace veltrane
