// The whole engine as the filter drives it: 16-bit stereo at 44100 Hz in
// calls of 4410 frames (100 ms), with every group on and then one group at a
// time, so the costly group is visible. Reports frames per second and the
// real-time factor (seconds of audio per second of processing), and, where
// the processor's counter can be read, instructions per frame. Then the same
// stream through the command-line tool's stage pipeline on 1, 2, 4 and 8
// threads (1 is the plain single-thread path). Last, the loudness meter a
// loudness target runs twice (once on the effect's output, once on what is
// written), on the same kind of material in the tool's 4096-frame blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/InstructionCounter.h"
#include "cli/BlockWriter.h"
#include "cli/LoudnessMeter.h"
#include "cli/StagePipeline.h"
#include "cli/StagePlan.h"
#include "engine/Engine.h"
#include "support/Formats.h"
#include "support/ParamSettings.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kCallFrames = 4410;

enum Groups : int64_t { kAll, kEqGroup, kReverb, kWidener, kLimiter, kNone };

ParamBlock ParamsFor(int64_t groups) {
  ParamBlock p = test::ParamsWith({{kBass, 0.6f},
                                   {kExcite, 0.5f},
                                   {kStereo, 0.5f},
                                   {kReverbFeedback, 0.5f},
                                   {kReverbDiffusion, 0.5f},
                                   {kReverbMix, 0.3f},
                                   {kLimit, 0.3f}});
  if (groups != kAll) {
    p[kEqOn] = groups == kEqGroup ? 1.0f : 0.0f;
    p[kReverbOn] = groups == kReverb ? 1.0f : 0.0f;
    p[kStereoOn] = groups == kWidener ? 1.0f : 0.0f;
    p[kLimitOn] = groups == kLimiter ? 1.0f : 0.0f;
  }
  return p;
}

void BM_Engine16BitStereo(benchmark::State& state) {
  const WaveFormat format = test::MakeFormat(16, 2, kRate);
  Engine engine;
  const ParamBlock params = ParamsFor(state.range(0));
  engine.SetParams(&params);
  engine.Open(&format, &format);
  test::TestSignal signal(kRate);
  // Ten seconds of material, cycled, so the input is not one repeated call.
  std::vector<int16_t> input = signal.Frames16(kRate * 10, 2);
  std::vector<int16_t> output(kCallFrames * 2);
  size_t offset = 0;
  bench::InstructionCounter counter;
  const uint64_t before = counter.Read();
  for (auto _ : state) {
    uint32_t n = kCallFrames, m = kCallFrames;
    engine.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(input.data() + offset), &n,
                         reinterpret_cast<uint8_t*>(output.data()), &m);
    benchmark::DoNotOptimize(output.data());
    offset = (offset + kCallFrames * 2) % input.size();
  }
  const double frames = static_cast<double>(state.iterations()) * kCallFrames;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
  if (counter.Available()) {
    state.counters["instr_per_frame"] = static_cast<double>(counter.Read() - before) / frames;
  }
  engine.Close();
}

BENCHMARK(BM_Engine16BitStereo)
    ->ArgName("groups")
    ->Arg(kAll)
    ->Arg(kEqGroup)
    ->Arg(kReverb)
    ->Arg(kWidener)
    ->Arg(kLimiter)
    ->Arg(kNone)
    ->Unit(benchmark::kMicrosecond);

// The long-run settings: every group on, every level at its top (full
// feedback, full diffusion, the limiter's +20 dB), the reverb half wet and the
// output gains at unity. Digital silence is where recursive filters decay into
// subnormal numbers, which the processor handles many times slower than normal
// ones; the input offset keeps the float stages out of them, and the double
// highpass and band sections clear their histories once they have decayed.
// Silence must run about as fast as music-like material with the same
// settings (within 1.2x).
enum Material : int64_t { kSilence, kMusic };

ParamBlock ExtremeParams() {
  ParamBlock p = ParamBlock::Defaults();
  for (int32_t field : {kBass, kExcite, kStereo, kEqLow, kEqHigh, kReverbFeedback, kReverbDiffusion, kLimit}) {
    p[field] = 1.0f;
  }
  p[kReverbMix] = 0.5f;
  return p;
}

void BM_EngineExtremeSettings(benchmark::State& state) {
  const WaveFormat format = test::MakeFormat(16, 2, kRate);
  Engine engine;
  const ParamBlock params = ExtremeParams();
  engine.SetParams(&params);
  engine.Open(&format, &format);
  std::vector<int16_t> input(static_cast<size_t>(kRate) * 10 * 2, 0);
  if (state.range(0) == kMusic) input = test::TestSignal(kRate).Frames16(kRate * 10, 2);
  std::vector<int16_t> output(kCallFrames * 2);
  size_t offset = 0;
  auto run = [&] {
    uint32_t n = kCallFrames, m = kCallFrames;
    engine.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(input.data() + offset), &n,
                         reinterpret_cast<uint8_t*>(output.data()), &m);
    benchmark::DoNotOptimize(output.data());
    offset = (offset + kCallFrames * 2) % input.size();
  };
  // Ten seconds first, so the filters have settled (or decayed) before timing.
  for (uint32_t i = 0; i < 100; ++i) run();
  for (auto _ : state) run();
  const double frames = static_cast<double>(state.iterations()) * kCallFrames;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
  engine.Close();
}

BENCHMARK(BM_EngineExtremeSettings)->ArgName("music")->Arg(kSilence)->Arg(kMusic)->Unit(benchmark::kMicrosecond);

// Output the pipeline delivers goes nowhere: the figure is the chain's.
class DiscardingWriter : public BlockWriter {
 public:
  void Write(const uint8_t* frames, uint32_t count) override {
    benchmark::DoNotOptimize(frames);
    benchmark::DoNotOptimize(count);
  }
};

// Every group on, in calls of 4096 frames as the tool makes them, with the
// groups the tool would choose from the measured stage costs. The pool of
// blocks in flight is small, so the rate the caller can feed is the rate the
// slowest thread sets.
void BM_Pipeline16BitStereo(benchmark::State& state) {
  constexpr uint32_t kToolCallFrames = 4096;
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const WaveFormat format = test::MakeFormat(16, 2, kRate);
  Engine engine;
  const ParamBlock params = ParamsFor(kAll);
  engine.SetParams(&params);
  engine.Open(&format, &format);
  test::TestSignal signal(kRate);
  const std::vector<int16_t> input = signal.Frames16(kRate * 10, 2);
  std::vector<int16_t> output(kToolCallFrames * 2);
  DiscardingWriter writer;
  std::unique_ptr<StagePipeline> pipeline;
  if (threads > 1) {
    pipeline = std::make_unique<StagePipeline>(engine, StagePlan::Measure(format, params).Groups(threads), writer);
  }
  size_t offset = 0;
  for (auto _ : state) {
    uint32_t n = kToolCallFrames, m = kToolCallFrames;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data() + offset);
    if (pipeline) {
      engine.ProcessBufferTo(ModeContinue, in, &n, &m, *pipeline);
    } else {
      engine.ProcessBuffer(ModeContinue, in, &n, reinterpret_cast<uint8_t*>(output.data()), &m);
      benchmark::DoNotOptimize(output.data());
    }
    offset = (offset + kToolCallFrames * 2) % (input.size() - kToolCallFrames * 2);
  }
  if (pipeline) pipeline->Finish();
  const double frames = static_cast<double>(state.iterations()) * kToolCallFrames;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
  engine.Close();
}

BENCHMARK(BM_Pipeline16BitStereo)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_LoudnessMeterStereo(benchmark::State& state) {
  constexpr size_t kBlock = LoudnessMeter::kChunkFrames;
  test::TestSignal signal(kRate);
  const std::vector<int16_t> pcm = signal.Frames16(kRate * 10, 2);
  std::vector<float> input(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) input[i] = static_cast<float>(pcm[i]) / 32768.0f;
  LoudnessMeter meter(2, static_cast<int32_t>(kRate));
  size_t offset = 0;
  for (auto _ : state) {
    meter.AddFloat(input.data() + offset, kBlock);
    offset = (offset + kBlock * 2) % (input.size() - kBlock * 2);
  }
  benchmark::DoNotOptimize(meter.Figures().integrated);
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoudnessMeterStereo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrane
