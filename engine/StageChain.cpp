#include "engine/StageChain.h"

#include <algorithm>
#include <array>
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

// A stage behind the chain's slot; the steps reach `stage` through its
// concrete type.
template <class T>
class Holder : public StageChain::Slot {
 public:
  static_assert(kIsStage<T>, "every row of the chain keeps the stage contract (stages/StageContract.h)");
  Holder(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) : stage(sampleRate, bytesPerSample, channels) {}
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

// A stage that takes nothing from the settings, and one that needs nothing
// more once built.
template <class T>
void NoSetting(T&, const AppliedSettings&) {}
template <class T>
void AsBuilt(T&) {}

template <class T, void (*ApplyTo)(T&, const AppliedSettings&) = NoSetting<T>, void (*Prepare)(T&) = AsBuilt<T>>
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
// A band takes its gain, then its centre, then its q.
template <float AppliedSettings::*gainDb, float AppliedSettings::*frequency, float AppliedSettings::*q>
void ApplyBand(EqBand& s, const AppliedSettings& a) {
  s.SetGain(a.*gainDb);
  s.SetFrequency(a.*frequency);
  s.SetQ(a.*q);
}
constexpr auto ApplyLowBand =
    ApplyBand<&AppliedSettings::lowGainDb, &AppliedSettings::lowFrequency, &AppliedSettings::lowQ>;
constexpr auto ApplyHighBand =
    ApplyBand<&AppliedSettings::highGainDb, &AppliedSettings::highFrequency, &AppliedSettings::highQ>;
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

// ---- how each step runs -----------------------------------------------------------

// A block on its way through a range of steps. `current` holds its signal,
// `spare` is free; a step that moves the signal across swaps the two.
// `slots` starts at the step's own row.
struct StepBlock {
  StageChain::Slot* const* slots;
  float* current;
  float* spare;
  StageChain::Carry& carry;
  int32_t frames;
  int16_t channels;
  int32_t ahead;  // the steps left in the range, this one included
};

// Runs one step, or it and the next ones of the range where doing them
// together is cheaper; returns how many steps it ran (at least one). Only the
// steps of rows behind the same switch may be run together.
using StepRunner = int32_t (*)(StepBlock& block);

// The high-band exciter's bands of a block between its steps: the high band
// in the block's own buffer (each step works on it in place, and the next
// thread reads it there anyway), the low band and the divisors in the carry,
// the low band of the second channel after the first one's frames.
ExciterStage::Bands CarriedBands(StageChain::Carry& carry, float* high, int32_t frames) {
  return ExciterStage::Bands{{carry.low.data(), carry.low.data() + frames}, high, carry.divisors.data()};
}

static_assert(StageChain::kCarrySamples >= ExciterStage::kChunkFrames * ExciterStage::kMaxChannels,
              "a carry holds a whole chunk of both channels");

// The bass exciter (slots[0]) always steps the high-band exciter's
// (slots[1]) crossover as it goes: on its own the crossover's recursion
// would be a loop as slow as the bass exciter's, in the other's loop it
// costs next to nothing. So from the bass exciter's step until the high-band
// shaping the block's signal is in the high-band exciter's bands. A range
// that takes in the shaping too runs both exciters a chunk at a time on the
// high-band exciter's own arrays and ends where it began; a range that ends
// in between leaves the bands in the block's buffer and the carry (and, with
// the next step, through the normaliser and the low-band delay), in place:
// each frame is read before its output replaces it, and nothing else is
// touched that a neighbouring thread would have to hand over.
int32_t RunBassStep(StepBlock& b) {
  BassExciter& bass = StageOf<BassExciter>(b.slots[0]);
  ExciterStage& exciter = StageOf<ExciterStage>(b.slots[1]);
  const int32_t n = b.frames;
  const int16_t channels = b.channels;
  if (b.ahead > 2) {
    for (int32_t done = 0; done < n;) {
      const int32_t k = std::min(n - done, ExciterStage::kChunkFrames);
      const int32_t at = done * channels;
      ExciterCrossover crossover = exciter.BeginCrossover(channels);
      bass.ProcessFeeding(b.current + at, b.spare + at, channels, k, crossover);
      exciter.EndCrossover(crossover);
      exciter.ProcessCrossed(b.current + at, channels, k);
      done += k;
    }
    return 3;
  }
  const bool finish = b.ahead > 1;
  const ExciterStage::Bands bands = CarriedBands(b.carry, b.current, n);
  for (int32_t done = 0; done < n;) {
    const int32_t k = std::min(n - done, ExciterStage::kChunkFrames);
    const int32_t at = done * channels;
    const ExciterStage::Bands chunk = bands.At(done, channels);
    ExciterCrossover crossover = exciter.BeginCrossover(channels, chunk);
    bass.ProcessFeeding(b.current + at, b.current + at, channels, k, crossover);
    exciter.EndCrossover(crossover);
    if (finish) exciter.FinishSplit(chunk, channels, k);
    done += k;
  }
  return finish ? 2 : 1;
}

int32_t RunExciterLevelStep(StepBlock& b) {
  StageOf<ExciterStage>(b.slots[0]).FinishSplit(CarriedBands(b.carry, b.current, b.frames), b.channels, b.frames);
  return 1;
}

int32_t RunExciterShapeStep(StepBlock& b) {
  StageOf<ExciterStage>(b.slots[0]).Shape(CarriedBands(b.carry, b.current, b.frames), b.current, b.channels, b.frames);
  return 1;
}

// The two bands (slots[0] and slots[1]) in one loop, in place.
int32_t RunEqPairStep(StepBlock& b) {
  EqBand::ProcessPair(StageOf<EqBand>(b.slots[0]), StageOf<EqBand>(b.slots[1]), b.current, b.current, b.channels,
                      b.frames);
  return 1;
}

// A stage that is a step of its own moves the block across.
template <class T>
int32_t RunAlone(StepBlock& b) {
  StageOf<T>(b.slots[0]).Process(b.current, b.spare, b.channels, b.frames);
  std::swap(b.current, b.spare);
  return 1;
}

// ---- the table --------------------------------------------------------------------

struct Step {
  const char* name;
  StepRunner run;
};

constexpr size_t kMostStepsPerRow = 2;

struct StageRow {
  std::unique_ptr<StageChain::Slot> (*make)(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);
  // The switch the stage runs behind, or kAlwaysOn.
  bool AppliedSettings::*on;
  uint32_t latencyFrames;
  // Its steps in order; those past the last have neither name nor runner
  // (they are counted by name: a sanitizer build cannot compare a function's
  // address in a constant expression). A row may have none where a step of
  // the row above runs it.
  std::array<Step, kMostStepsPerRow> steps;
};

constexpr bool AppliedSettings::*kAlwaysOn = nullptr;

// The chain in processing order. Each exciter delays by one 512-frame
// look-ahead block, and so does the limiter.
constexpr StageRow kRows[] = {
    {Make<BassExciter, ApplyBass>,
     &AppliedSettings::eqOn,
     BassExciter::kBlockFrames,
     {{{"bass exciter", RunBassStep}}}},
    {Make<ExciterStage, ApplyExciter>,
     &AppliedSettings::eqOn,
     BlockNormaliser::kBlockFrames,
     {{{"high-band normaliser", RunExciterLevelStep}, {"high-band shaping", RunExciterShapeStep}}}},
    {Make<EqBand, ApplyLowBand, PresetBand>, &AppliedSettings::eqOn, 0, {{{"EQ pair", RunEqPairStep}}}},
    {Make<EqBand, ApplyHighBand, PresetBand>, &AppliedSettings::eqOn, 0, {}},
    {Make<ReverbStage, ApplyReverb>, &AppliedSettings::reverbOn, 0, {{{"reverb", RunAlone<ReverbStage>}}}},
    {Make<StereoWidener, ApplyWidener>, &AppliedSettings::stereoOn, 0, {{{"widener", RunAlone<StereoWidener>}}}},
    {Make<LimiterStage, ApplyLimiter>,
     &AppliedSettings::limitOn,
     LimiterStage::kBlockFrames,
     {{{"limiter", RunAlone<LimiterStage>}}}},
};
constexpr size_t kRowCount = std::size(kRows);

bool Runs(const StageRow& row, const AppliedSettings& settings) {
  return row.on == kAlwaysOn || settings.*row.on;
}

// The steps of every row in order, each with the row it belongs to.
struct StepAt {
  uint32_t row;
  uint32_t index;
};

constexpr int32_t CountSteps() {
  int32_t count = 0;
  for (const StageRow& row : kRows) {
    for (const Step& step : row.steps) count += step.name != nullptr ? 1 : 0;
  }
  return count;
}
constexpr int32_t kStepCount = CountSteps();

constexpr std::array<StepAt, kStepCount> ListSteps() {
  std::array<StepAt, kStepCount> steps{};
  int32_t at = 0;
  for (uint32_t r = 0; r < kRowCount; ++r) {
    for (uint32_t i = 0; i < kMostStepsPerRow; ++i) {
      if (kRows[r].steps[i].name != nullptr) steps[at++] = StepAt{r, i};
    }
  }
  return steps;
}
constexpr std::array<StepAt, kStepCount> kSteps = ListSteps();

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
    carry_ = std::make_unique<Carry>();
  } catch (const std::bad_alloc&) {
    Destroy();
    throw;
  }
}

void StageChain::Destroy() {
  stages_.clear();
  owned_.clear();
  carry_.reset();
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

void StageChain::Reset() {
  for (Slot* stage : stages_) stage->Reset();
}

void StageChain::Apply(const AppliedSettings& settings) {
  for (Slot* stage : stages_) stage->Apply(settings);
}

float* StageChain::Run(const AppliedSettings& settings, float* current, float* spare, uint32_t frames,
                       int16_t channels) {
  if (stages_.empty()) return current;
  return RunSteps(0, kStepCount, settings, current, spare, *carry_, frames, channels);
}

uint32_t StageChain::LatencyFrames(const AppliedSettings& settings) {
  uint32_t frames = 0;
  for (const StageRow& row : kRows) frames += Runs(row, settings) ? row.latencyFrames : 0;
  return frames;
}

int32_t StageChain::StepCount() {
  return kStepCount;
}

const char* StageChain::StepName(int32_t step) {
  if (step < 0 || step >= kStepCount) return "";
  const StepAt& at = kSteps[static_cast<size_t>(step)];
  return kRows[at.row].steps[at.index].name;
}

float* StageChain::RunSteps(int32_t first, int32_t end, const AppliedSettings& settings, float* current, float* spare,
                            Carry& carry, uint32_t frames, int16_t channels) {
  StepBlock block{nullptr, current, spare, carry, static_cast<int32_t>(frames), channels, 0};
  if (stages_.empty()) return current;
  end = std::min(end, kStepCount);
  for (int32_t step = std::max(first, 0); step < end;) {
    const StepAt& at = kSteps[static_cast<size_t>(step)];
    const StageRow& row = kRows[at.row];
    if (!Runs(row, settings)) {
      ++step;
      continue;
    }
    block.slots = &stages_[at.row];
    block.ahead = end - step;
    step += row.steps[at.index].run(block);
  }
  return block.current;
}

}  // namespace veltrane
