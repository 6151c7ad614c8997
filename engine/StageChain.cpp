#include "engine/StageChain.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "stages/BassExciter.h"
#include "stages/BlockNormaliser.h"
#include "stages/EqBand.h"
#include "stages/ExciterStage.h"
#include "stages/LimiterStage.h"
#include "stages/ReverbStage.h"
#include "stages/StageContract.h"
#include "stages/StereoWidener.h"

namespace veltrane {

namespace {

// A stage behind the chain's slot; the group runners reach `stage` through
// its concrete type.
template <class T>
class Holder : public StageChain::Slot {
 public:
  static_assert(kIsStage<T>, "every row of the chain keeps the stage contract (stages/StageContract.h)");
  Holder(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) : stage(sampleRate, bytesPerSample, channels) {}
  void Reinit() override { ReinitStage(stage); }
  void Reset() override { stage.Reset(); }
  void KeepImage() override { image = std::make_unique<T>(stage); }
  void RestoreImage() override {
    if (image) stage = *image;
  }
  T stage;
  std::unique_ptr<T> image;
};

template <class T, void (*ApplyTo)(T&, const AppliedSettings&), void (*Prepare)(T&)>
class Row final : public Holder<T> {
 public:
  Row(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) : Holder<T>(sampleRate, bytesPerSample, channels) {
    Prepare(this->stage);
  }
  void Apply(const AppliedSettings& settings) override { ApplyTo(this->stage, settings); }
};

template <class T>
T& StageOf(StageChain::Slot* slot) {
  return static_cast<Holder<T>*>(slot)->stage;
}

template <class T>
void AsBuilt(T&) {}

template <class T, void (*ApplyTo)(T&, const AppliedSettings&), void (*Prepare)(T&) = AsBuilt<T>>
std::unique_ptr<StageChain::Slot> Make(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) {
  return std::make_unique<Row<T, ApplyTo, Prepare>>(sampleRate, bytesPerSample, channels);
}

// ---- what each stage takes from the settings ------------------------------------

void ApplyBass(BassExciter& s, const AppliedSettings& a) {
  s.SetDrive(a.drive);
}
void ApplyExciter(ExciterStage& s, const AppliedSettings& a) {
  s.SetExcite(a.excite);
}
void ApplyLowBand(EqBand& s, const AppliedSettings& a) {
  s.SetGain(a.lowGainDb);
  s.SetFrequency(a.lowFrequency);
  s.SetQ(a.lowQ);
}
void ApplyHighBand(EqBand& s, const AppliedSettings& a) {
  s.SetGain(a.highGainDb);
  s.SetFrequency(a.highFrequency);
  s.SetQ(a.highQ);
}
void ApplyReverb(ReverbStage& s, const AppliedSettings& a) {
  s.SetFeedback(a.feedback);
  s.SetDiffusion(a.diffusion);
  s.SetMix(a.mix);
}
void ApplyWidener(StereoWidener& s, const AppliedSettings& a) {
  s.SetWidth(a.width);
}
void ApplyLimiter(LimiterStage& s, const AppliedSettings& a) {
  s.SetThreshold(a.threshold);
}

// Both bands start flat at 1 kHz, q 1, until the first settings arrive.
constexpr float kBandPresetQ = 1.0f;
constexpr float kBandPresetFrequency = 1000.0f;
void PresetBand(EqBand& band) {
  band.SetQ(kBandPresetQ);
  band.SetFrequency(kBandPresetFrequency);
  band.SetGain(0.0f);
}

// ---- how each group runs ------------------------------------------------------

// The four stages of the EQ group run as a unit and end where they began. The
// bass exciter steps the high-band exciter's crossover through its output as
// it goes, then the high-band exciter finishes the chunk; the two bands follow
// in one loop.
void RunEqGroupExciters(StageChain::Slot* const* slots, float* current, float* spare, int32_t n, int16_t channels) {
  BassExciter& bass = StageOf<BassExciter>(slots[0]);
  ExciterStage& exciter = StageOf<ExciterStage>(slots[1]);
  for (int32_t done = 0; done < n;) {
    const int32_t k = std::min(n - done, ExciterStage::kChunkFrames);
    const int32_t at = done * channels;
    ExciterCrossover crossover = exciter.BeginCrossover(channels);
    bass.ProcessFeeding(current + at, spare + at, channels, k, crossover);
    exciter.EndCrossover(crossover);
    exciter.ProcessCrossed(current + at, channels, k);
    done += k;
  }
}

// The high-band exciter's bands of a block between its steps: the high band
// in the block's own buffer (each step works on it in place, and the next
// thread reads it there anyway), the low band and the divisors in the carry,
// the low band of the second channel after the first one's frames.
ExciterStage::Bands CarriedBands(StageChain::Carry& carry, float* high, int32_t frames) {
  return ExciterStage::Bands{{carry.low.data(), carry.low.data() + frames}, high, carry.divisors.data()};
}

// The bass exciter stepping the high-band exciter's crossover, whose bands
// go to the block and the carry (and, with `finish`, through the normaliser
// and the low-band delay): a cut before the high-band exciter's later
// steps. Everything runs in place in `block`: each frame is read before its
// output replaces it, and nothing else is touched that a neighbouring
// thread would have to hand over.
void RunExcitersToCarry(StageChain::Slot* const* slots, float* block, StageChain::Carry& carry, int32_t n,
                        int16_t channels, bool finish) {
  BassExciter& bass = StageOf<BassExciter>(slots[0]);
  ExciterStage& exciter = StageOf<ExciterStage>(slots[1]);
  const ExciterStage::Bands bands = CarriedBands(carry, block, n);
  for (int32_t done = 0; done < n;) {
    const int32_t k = std::min(n - done, ExciterStage::kChunkFrames);
    const int32_t at = done * channels;
    const ExciterStage::Bands chunk = bands.At(done, channels);
    ExciterCrossover crossover = exciter.BeginCrossover(channels, chunk);
    bass.ProcessFeeding(block + at, block + at, channels, k, crossover);
    exciter.EndCrossover(crossover);
    if (finish) exciter.FinishSplit(chunk, channels, k);
    done += k;
  }
}

float* RunEqGroup(StageChain::Slot* const* slots, float* current, float* spare, uint32_t frames, int16_t channels) {
  EqBand& lowBand = StageOf<EqBand>(slots[2]);
  EqBand& highBand = StageOf<EqBand>(slots[3]);
  const int32_t n = static_cast<int32_t>(frames);
  RunEqGroupExciters(slots, current, spare, n, channels);
  EqBand::ProcessPair(lowBand, highBand, current, current, channels, n);
  return current;
}

// A stage that is a group of its own moves the block across.
template <class T>
float* RunAlone(StageChain::Slot* const* slots, float* current, float* spare, uint32_t frames, int16_t channels) {
  StageOf<T>(slots[0]).Process(current, spare, channels, static_cast<int32_t>(frames));
  return spare;
}

// ---- the table --------------------------------------------------------------------

struct StageRow {
  std::unique_ptr<StageChain::Slot> (*make)(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);
  uint32_t latencyFrames;
  // The first row of a group names its switch and its runner; a row without
  // them joins the group of the row above.
  bool AppliedSettings::*on;
  StageChain::GroupRunner run;
};

// The chain in processing order. Each exciter delays by one 512-frame
// look-ahead block, and so does the limiter.
constexpr StageRow kRows[] = {
    {Make<BassExciter, ApplyBass>, BassExciter::kBlockFrames, &AppliedSettings::eqOn, RunEqGroup},
    {Make<ExciterStage, ApplyExciter>, BlockNormaliser::kBlockFrames, nullptr, nullptr},
    {Make<EqBand, ApplyLowBand, PresetBand>, 0, nullptr, nullptr},
    {Make<EqBand, ApplyHighBand, PresetBand>, 0, nullptr, nullptr},
    {Make<ReverbStage, ApplyReverb>, 0, &AppliedSettings::reverbOn, RunAlone<ReverbStage>},
    {Make<StereoWidener, ApplyWidener>, 0, &AppliedSettings::stereoOn, RunAlone<StereoWidener>},
    {Make<LimiterStage, ApplyLimiter>, LimiterStage::kBlockFrames, &AppliedSettings::limitOn, RunAlone<LimiterStage>},
};
constexpr uint32_t kRowCount = static_cast<uint32_t>(std::size(kRows));

// The row a group starts at; kRowCount past the last group.
uint32_t GroupStart(uint32_t group) {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < kRowCount; ++i) {
    if (kRows[i].on == nullptr) continue;
    if (seen++ == group) return i;
  }
  return kRowCount;
}

uint32_t GroupEnd(uint32_t start) {
  uint32_t end = start + 1;
  while (end < kRowCount && kRows[end].on == nullptr) ++end;
  return end;
}

}  // namespace

void StageChain::Create(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) {
  Destroy();
  try {
    owned_.reserve(kRowCount);
    stages_.reserve(kRowCount);
    for (const StageRow& row : kRows) {
      owned_.push_back(row.make(sampleRate, bytesPerSample, channels));
      stages_.push_back(owned_.back().get());
    }
    Reinit();
  } catch (const std::bad_alloc&) {
    Destroy();
    throw;
  }
}

void StageChain::Destroy() {
  stages_.clear();
  owned_.clear();
  hasImage_ = false;
}

void StageChain::KeepImage() {
  for (Slot* stage : stages_) stage->KeepImage();
  hasImage_ = !stages_.empty();
}

void StageChain::RestoreImage() {
  if (!hasImage_) return;
  for (Slot* stage : stages_) stage->RestoreImage();
}

void StageChain::Reinit() {
  for (Slot* stage : stages_) stage->Reinit();
}

void StageChain::Reset() {
  for (Slot* stage : stages_) stage->Reset();
}

void StageChain::Apply(const AppliedSettings& settings) {
  for (Slot* stage : stages_) stage->Apply(settings);
}

float* StageChain::Run(const AppliedSettings& settings, float* current, float* spare, uint32_t frames,
                       int16_t channels) {
  float* r = current;
  float* m = spare;
  for (uint32_t i = 0; i < kRowCount; ++i) {
    const StageRow& row = kRows[i];
    if (row.on == nullptr || !(settings.*row.on)) continue;
    if (row.run(&stages_[i], r, m, frames, channels) != r) std::swap(r, m);
  }
  return r;
}

float* StageChain::RunGroup(uint32_t group, float* current, float* spare, uint32_t frames, int16_t channels) {
  const uint32_t start = GroupStart(group);
  if (start >= kRowCount || stages_.empty()) return current;
  return kRows[start].run(&stages_[start], current, spare, frames, channels);
}

uint32_t StageChain::GroupCount() {
  uint32_t count = 0;
  for (const StageRow& row : kRows) count += row.on != nullptr ? 1 : 0;
  return count;
}

bool StageChain::GroupOn(uint32_t group, const AppliedSettings& settings) {
  const uint32_t start = GroupStart(group);
  return start < kRowCount && settings.*kRows[start].on;
}

uint32_t StageChain::LatencyFrames(const AppliedSettings& settings) {
  uint32_t frames = 0;
  for (uint32_t start = 0; start < kRowCount; start = GroupEnd(start)) {
    if (!(settings.*kRows[start].on)) continue;
    for (uint32_t i = start; i < GroupEnd(start); ++i) frames += kRows[i].latencyFrames;
  }
  return frames;
}

uint32_t StageChain::StageCount() {
  return kRowCount;
}

// The rows of the table in step order: bass exciter 0, high-band exciter 1,
// the EQ pair 2 and 3, reverb 4, widener 5, limiter 6.
float* StageChain::RunSteps(int32_t first, int32_t end, const AppliedSettings& settings, float* current, float* spare,
                            Carry& carry, uint32_t frames, int16_t channels) {
  if (stages_.empty()) return current;
  static_assert(kRowCount == 7, "the steps name the rows of the table");
  static_assert(kCarrySamples >= ExciterStage::kChunkFrames * ExciterStage::kMaxChannels,
                "a carry holds a whole chunk of both channels");
  const int32_t n = static_cast<int32_t>(frames);
  float* r = current;
  float* m = spare;
  first = std::max(first, 0);
  end = std::min(end, kStepCount);
  ExciterStage& exciter = StageOf<ExciterStage>(stages_[1]);
  // The bass exciter always steps the high-band exciter's crossover as it
  // goes: on its own the crossover's recursion would be a loop as slow as
  // the bass exciter's, in the other's loop it costs next to nothing. So
  // from the bass exciter's step until the high-band shaping the block's
  // signal is in the high-band exciter's bands: a range that ends in between
  // leaves them in the block's buffer and the carry, the next range takes
  // them from there.
  for (int32_t step = first; step < end; ++step) {
    switch (step) {
      case 0:
        if (!settings.eqOn) break;
        if (end > 2) {
          RunEqGroupExciters(&stages_[0], r, m, n, channels);
          step = 2;  // the high-band exciter is done too
        } else {
          RunExcitersToCarry(&stages_[0], r, carry, n, channels, end > 1);
          step = end - 1;
        }
        break;
      case 1:
        if (settings.eqOn) exciter.FinishSplit(CarriedBands(carry, r, n), channels, n);
        break;
      case 2:
        if (settings.eqOn) exciter.Shape(CarriedBands(carry, r, n), r, channels, n);
        break;
      case 3:
        if (settings.eqOn)
          EqBand::ProcessPair(StageOf<EqBand>(stages_[2]), StageOf<EqBand>(stages_[3]), r, r, channels, n);
        break;
      case 4:
        if (!settings.reverbOn) break;
        StageOf<ReverbStage>(stages_[4]).Process(r, m, channels, n);
        std::swap(r, m);
        break;
      case 5:
        if (!settings.stereoOn) break;
        StageOf<StereoWidener>(stages_[5]).Process(r, m, channels, n);
        std::swap(r, m);
        break;
      case 6:
        if (!settings.limitOn) break;
        StageOf<LimiterStage>(stages_[6]).Process(r, m, channels, n);
        std::swap(r, m);
        break;
      default:
        break;
    }
  }
  return r;
}

}  // namespace veltrane
