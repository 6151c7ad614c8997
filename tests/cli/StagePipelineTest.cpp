// The stage pipeline against the single-thread engine: the same streams
// (the engine's golden cases, whose committed checksums the pipeline must
// reproduce) for every thread count, for every way to cut the chain into
// groups, and for call sizes that split the engine's blocks unevenly; plus
// the promises around it: nothing allocated while the stream runs, and a
// failing writer stops every thread without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/BlockWriter.h"
#include "cli/StagePipeline.h"
#include "cli/StagePlan.h"
#include "engine/Engine.h"
#include "support/AllocationCounter.h"
#include "support/Formats.h"
#include "support/GoldenCases.h"
#include "support/Sanitizers.h"
#include "support/TestSignal.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

constexpr int32_t kCallsPerStream = 15;
constexpr uint32_t kTailCallFrames = 700;
constexpr int32_t kMaxTailCalls = 100;

ParamBlock EveryGroupOn() {
  return test::GoldenSettings();
}

ParamBlock SomeGroupsOff() {
  ParamBlock p = EveryGroupOn();
  p[kEqOn] = 0.0f;
  p[kStereoOn] = 0.0f;
  return p;
}

// The engine's golden cases (same signal, settings, streams and call
// pattern), and one with some groups off that has no committed checksum.
using Case = test::GoldenCase;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> all = test::GoldenCases();
    all.push_back({"16-bit stereo 48000, EQ group and widener off", 16, 2, 48000, SomeGroupsOff(), {false}, 0});
    return all;
  }();
  return cases;
}

// Hashes what the pipeline delivers, as the golden test hashes the engine's
// output buffers (the hash runs over the bytes in order, however they come).
class HashingWriter : public BlockWriter {
 public:
  HashingWriter(uint32_t frameBytes, uint64_t* hash) : frameBytes_(frameBytes), hash_(hash) {}
  void Write(const uint8_t* frames, uint32_t count) override {
    *hash_ = test::Fnv1a(frames, static_cast<size_t>(count) * frameBytes_, *hash_);
    writes_.fetch_add(1, std::memory_order_relaxed);
  }
  int64_t Writes() const { return writes_.load(std::memory_order_relaxed); }

 private:
  uint32_t frameBytes_;
  uint64_t* hash_;
  std::atomic<int64_t> writes_{0};
};

// The input of every stream of a case, made up front.
std::vector<std::vector<uint8_t>> Inputs(const Case& c) {
  test::TestSignal signal(c.rate);
  const uint32_t frames = kCallsPerStream * (c.rate / 10);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t s = 0; s < c.bypassPerStream.size(); ++s) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * c.channels * c.bits / 8);
    if (c.bits == 16) {
      const std::vector<int16_t> v = signal.Frames16(frames, c.channels);
      std::memcpy(bytes.data(), v.data(), bytes.size());
    } else {
      const std::vector<float> v = signal.FramesFloat(frames, c.channels);
      std::memcpy(bytes.data(), v.data(), bytes.size());
    }
    inputs.push_back(std::move(bytes));
  }
  return inputs;
}

struct RunResult {
  uint64_t hash = 0;
  int64_t allocationsWhileStreaming = 0;
};

// Runs every stream of `c` in calls of `callFrames` input frames (output
// room four times that, as in the golden test) and the tail in calls of 700
// frames; through the plain engine when `groups` is empty, else through a
// pipeline with those groups.
RunResult RunStreams(const Case& c, const std::vector<std::vector<uint8_t>>& inputs, uint32_t callFrames,
                     const std::vector<int32_t>& groups) {
  const WaveFormat f = test::MakeFormat(c.bits, c.channels, c.rate);
  const uint32_t frameBytes = f.blockAlign;
  Engine e;
  RunResult result;
  result.hash = test::Fnv1a(nullptr, 0);
  std::vector<uint8_t> out(static_cast<size_t>(4) * std::max(callFrames, kTailCallFrames) * frameBytes);
  for (size_t s = 0; s < inputs.size(); ++s) {
    ParamBlock p = c.params;
    p[kBypass] = c.bypassPerStream[s] ? 1.0f : 0.0f;
    e.SetParams(&p);
    EXPECT_EQ(e.Open(&f, &f), kOk);
    std::unique_ptr<HashingWriter> writer;
    std::unique_ptr<StagePipeline> pipeline;
    if (!groups.empty()) {
      writer = std::make_unique<HashingWriter>(frameBytes, &result.hash);
      pipeline = std::make_unique<StagePipeline>(e, groups, *writer);
    }
    const int64_t allocationsBefore = test::AllocationCount();
    auto call = [&](int32_t mode, const uint8_t* in, uint32_t* n, uint32_t* m) {
      Result r;
      if (pipeline) {
        r = e.ProcessBufferTo(mode, in, n, m, *pipeline);
      } else {
        r = e.ProcessBuffer(mode, in, n, out.data(), m);
        result.hash = test::Fnv1a(out.data(), static_cast<size_t>(*m) * frameBytes, result.hash);
      }
      return r;
    };
    uint64_t frames = 0;
    const uint32_t total = static_cast<uint32_t>(inputs[s].size() / frameBytes);
    int32_t mode = ModeDiscontinuity;
    for (uint32_t offset = 0; offset < total;) {
      uint32_t n = std::min(callFrames, total - offset);
      uint32_t m = 4 * callFrames;
      EXPECT_EQ(call(mode, inputs[s].data() + static_cast<size_t>(offset) * frameBytes, &n, &m), kOk);
      frames += m;
      offset += n;
      mode = ModeContinue;
    }
    e.BeginTail();
    for (int32_t guard = 0; guard < kMaxTailCalls; ++guard) {
      uint32_t m = kTailCallFrames;
      const Result r = call(ModeTail, nullptr, nullptr, &m);
      frames += m;
      if (r == kTailDone) break;
    }
    result.allocationsWhileStreaming += test::AllocationCount() - allocationsBefore;
    if (pipeline) pipeline->Finish();
    result.hash = test::Fnv1a(&frames, sizeof frames, result.hash);
    e.Close();
  }
  return result;
}

// Costs shaped like the chain's real ones (instructions per frame), so the
// planned groups are the ones a typical machine gets.
StagePlan::Costs TypicalCosts() {
  StagePlan::Costs costs;
  costs.input = 10;
  costs.steps = {203, 48, 97, 52, 112, 67, 40};
  costs.output = 14;
  return costs;
}

// The same for the chain as it stands: a step added since costs like the
// limiter's.
StagePlan TypicalPlan() {
  StagePlan::Costs costs = TypicalCosts();
  costs.steps.resize(static_cast<size_t>(Engine::StepCount()), 40);
  return StagePlan(costs);
}

// Every cut of the chain into non-empty contiguous groups.
std::vector<std::vector<int32_t>> EveryCut() {
  std::vector<std::vector<int32_t>> cuts;
  const int32_t steps = Engine::StepCount();
  for (uint32_t mask = 0; mask < (1u << (steps - 1)); ++mask) {
    std::vector<int32_t> groups = {0};
    for (int32_t s = 1; s < steps; ++s) {
      if ((mask >> (s - 1)) & 1u) groups.push_back(s);
    }
    groups.push_back(steps);
    cuts.push_back(groups);
  }
  return cuts;
}

// "bass exciter | high-band normaliser, ... | limiter": the steps each thread runs.
std::string Describe(const std::vector<int32_t>& groups) {
  std::string text;
  for (size_t k = 0; k + 1 < groups.size(); ++k) {
    if (k > 0) text += " | ";
    if (groups[k] == groups[k + 1]) text += "(none)";
    for (int32_t s = groups[k]; s < groups[k + 1]; ++s) {
      text += (s > groups[k] ? ", " : "") + std::string(StageChain::StepName(s));
    }
  }
  return text;
}

// The planned groups for 1 to 8 threads, for the golden call pattern and for
// call sizes that leave odd blocks: a lone frame's worth, one below and one
// above the engine's block, a prime.
TEST(StagePipeline, EveryThreadCountGivesTheSingleThreadOutput) {
  const StagePlan plan = TypicalPlan();
#ifdef VELTRANE_UNDER_TSAN
  const std::vector<uint32_t> oddCalls = {1021};
#else
  const std::vector<uint32_t> oddCalls = {333, 511, 1025, 7919};
#endif
  for (const Case& c : Cases()) {
    const auto inputs = Inputs(c);
    const uint32_t goldenCall = c.rate / 10;
    const uint64_t plainGolden = RunStreams(c, inputs, goldenCall, {}).hash;
    if (c.expected != 0) {
      ASSERT_EQ(plainGolden, c.expected) << c.name << ": the harness is not the golden test's";
    }
    std::vector<uint64_t> plainOdd;
    for (uint32_t call : oddCalls) plainOdd.push_back(RunStreams(c, inputs, call, {}).hash);
    for (int32_t threads = 1; threads <= StagePlan::MaxThreads(); ++threads) {
      const std::vector<int32_t> groups = plan.Groups(threads);
      ASSERT_EQ(groups.size(), static_cast<size_t>(threads) + 1);
      EXPECT_EQ(RunStreams(c, inputs, goldenCall, groups).hash, plainGolden)
          << c.name << ", " << threads << " threads, groups " << Describe(groups);
      for (size_t i = 0; i < oddCalls.size(); ++i) {
        EXPECT_EQ(RunStreams(c, inputs, oddCalls[i], groups).hash, plainOdd[i])
            << c.name << ", " << threads << " threads, calls of " << oddCalls[i] << ", groups " << Describe(groups);
      }
    }
  }
}

// Whatever the cut (the exciters apart or together, a thread with a single
// cheap step, empty groups at either end), the samples stay the same.
TEST(StagePipeline, EveryCutOfTheChainGivesTheSingleThreadOutput) {
  std::vector<std::vector<int32_t>> cuts = EveryCut();
  const int32_t kAll = Engine::StepCount();
  cuts.push_back({0, 0, 0, kAll});
  cuts.push_back({0, kAll, kAll});
  cuts.push_back({0, 0, 3, kAll, kAll});
  cuts.push_back({0, 0, 2, 2, kAll});  // the high-band exciter's bands wait in a thread that runs nothing
#ifdef VELTRANE_UNDER_TSAN
  const size_t stride = 5;
#else
  const size_t stride = 1;
#endif
  for (const Case& c : Cases()) {
    const auto inputs = Inputs(c);
    const uint64_t plain = RunStreams(c, inputs, 1021, {}).hash;
    for (size_t i = 0; i < cuts.size(); i += stride) {
      EXPECT_EQ(RunStreams(c, inputs, 1021, cuts[i]).hash, plain) << c.name << ", groups " << Describe(cuts[i]);
    }
  }
}

// Each stage on its own, behind its switch or always on: every switch of the
// parameter block alone, and none. A stage that one way of running the chain
// leaves out (the whole chain on one thread against a range of steps per
// thread), or runs behind the wrong switch, shows here as a cut whose output
// differs from the single thread's, even where the other stages would mask it.
TEST(StagePipeline, EveryCutGivesTheSingleThreadOutputWithEachStageAlone) {
  std::vector<std::pair<std::string, ParamBlock>> alone;
  ParamBlock none = EveryGroupOn();
  for (int32_t f = 0; f < kParamCount; ++f) {
    if (kParamInfo[f].kind == ParamKind::Switch) none[f] = 0.0f;
  }
  alone.emplace_back("every switch off", none);
  for (int32_t f = 0; f < kParamCount; ++f) {
    if (kParamInfo[f].kind != ParamKind::Switch) continue;
    ParamBlock p = none;
    p[f] = 1.0f;
    alone.emplace_back(std::string(kParamInfo[f].name) + " alone", p);
  }
#ifdef VELTRANE_UNDER_TSAN
  const size_t stride = 7;
#else
  const size_t stride = 1;
#endif
  const std::vector<std::vector<int32_t>> cuts = EveryCut();
  for (const auto& [what, params] : alone) {
    for (const auto& [bits, channels] : {std::pair<uint16_t, uint16_t>{16, 2}, {32, 1}}) {
      const Case c{what.c_str(), bits, channels, 44100, params, {false}, 0};
      const auto inputs = Inputs(c);
      const uint64_t plain = RunStreams(c, inputs, 1021, {}).hash;
      for (size_t i = 0; i < cuts.size(); i += stride) {
        EXPECT_EQ(RunStreams(c, inputs, 1021, cuts[i]).hash, plain)
            << what << ", " << bits << "-bit, " << channels << " channels, groups " << Describe(cuts[i]);
      }
    }
  }
}

TEST(StagePipeline, StreamingAllocatesNothing) {
  const Case& c = Cases()[0];
  const auto inputs = Inputs(c);
  for (int32_t threads : {1, 2, 4, 8}) {
    const RunResult r = RunStreams(c, inputs, 1021, TypicalPlan().Groups(threads));
    EXPECT_EQ(r.allocationsWhileStreaming, 0) << threads << " threads";
  }
}

// A writer that fails on its n-th call, as a full disk does.
class FailingWriter : public BlockWriter {
 public:
  explicit FailingWriter(int64_t failOn) : failOn_(failOn) {}
  void Write(const uint8_t*, uint32_t) override {
    const int64_t call = calls_.fetch_add(1, std::memory_order_relaxed);
    if (call == failOn_) throw std::runtime_error("disk full");
  }
  int64_t Calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  int64_t failOn_;
  std::atomic<int64_t> calls_{0};
};

// A failing write stops every thread: the caller is told to stop feeding,
// nothing more is written, Finish reports the writer's error, and no thread
// is left running (a hang here is the fault this test is for).
TEST(StagePipeline, AFailingWriteStopsEveryThread) {
  const WaveFormat f = test::MakeFormat(16, 2, 44100);
  test::TestSignal signal(44100);
  const uint32_t callFrames = 4096;
  const std::vector<int16_t> samples = signal.Frames16(callFrames, 2);
  const ParamBlock p = EveryGroupOn();
  for (int32_t threads = 1; threads <= StagePlan::MaxThreads(); ++threads) {
    for (int64_t failOn : {0, 1, 7}) {
      const std::string what = std::to_string(threads) + " threads, failing write " + std::to_string(failOn);
      Engine e;
      e.SetParams(&p);
      ASSERT_EQ(e.Open(&f, &f), kOk);
      FailingWriter writer(failOn);
      StagePipeline pipeline(e, TypicalPlan().Groups(threads), writer);
      // Far more input than the failure needs: the loop ends because the
      // pipeline says it stopped.
      int32_t calls = 0;
      for (; calls < 100000 && !pipeline.Stopped(); ++calls) {
        uint32_t n = callFrames;
        uint32_t m = callFrames;
        ASSERT_EQ(e.ProcessBufferTo(ModeContinue, reinterpret_cast<const uint8_t*>(samples.data()), &n, &m, pipeline),
                  kOk);
      }
      EXPECT_TRUE(pipeline.Stopped()) << what;
      try {
        pipeline.Finish();
        ADD_FAILURE() << what << ": Finish reported no error";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full") << what;
      }
      EXPECT_EQ(writer.Calls(), failOn + 1) << what << ": written after the failure";
    }
  }
}

// The caller failing (a read error) just drops the pipeline: its threads,
// busy or waiting, end with it.
TEST(StagePipeline, DroppedWhileRunningEndsItsThreads) {
  const WaveFormat f = test::MakeFormat(32, 1, 48000);
  test::TestSignal signal(48000);
  const std::vector<float> samples = signal.FramesFloat(3000, 1);
  const ParamBlock p = EveryGroupOn();
  for (int32_t threads = 2; threads <= StagePlan::MaxThreads(); ++threads) {
    for (int32_t calls : {0, 1, 50}) {
      Engine e;
      e.SetParams(&p);
      ASSERT_EQ(e.Open(&f, &f), kOk);
      uint64_t hash = 0;
      HashingWriter writer(4, &hash);
      {
        StagePipeline pipeline(e, TypicalPlan().Groups(threads), writer);
        for (int32_t i = 0; i < calls; ++i) {
          uint32_t n = 3000;
          uint32_t m = 3000;
          e.ProcessBufferTo(ModeContinue, reinterpret_cast<const uint8_t*>(samples.data()), &n, &m, pipeline);
        }
      }
      EXPECT_LE(writer.Writes(), static_cast<int64_t>(calls) * 3000 / StagePipeline::kOutputFrames + 1);
    }
  }
}

TEST(StagePlan, GroupsAreContiguousAndBalanced) {
  const StagePlan plan(TypicalCosts());
  // One thread carries everything; more threads never make the pace worse,
  // and the pace never beats the costliest single step.
  const int32_t kAll = 7;
  EXPECT_EQ(plan.Groups(1), (std::vector<int32_t>{0, kAll}));
  double previous = plan.Pace(plan.Groups(1));
  EXPECT_DOUBLE_EQ(previous, 10 + 203 + 48 + 97 + 52 + 112 + 67 + 40 + 14);
  for (int32_t t = 2; t <= StagePlan::MaxThreads(); ++t) {
    const std::vector<int32_t> g = plan.Groups(t);
    const double pace = plan.Pace(g);
    EXPECT_LE(pace, previous) << t;
    EXPECT_GE(pace, 203.0) << t;
    previous = pace;
  }
  // Two threads: the input and the exciters (358) against the rest (285).
  // Three: the input and the bass exciter (213), the rest of the high-band
  // exciter and the EQ pair (197), the rest (233). Four: 213, the high-band
  // exciter's later steps (145), the EQ pair and the reverb (164), the rest
  // (121). From five on the first thread only converts and the bass exciter
  // alone sets the pace.
  EXPECT_EQ(plan.Groups(2), (std::vector<int32_t>{0, 3, kAll}));
  EXPECT_EQ(plan.Groups(3), (std::vector<int32_t>{0, 1, 4, kAll}));
  EXPECT_EQ(plan.Groups(4), (std::vector<int32_t>{0, 1, 3, 5, kAll}));
  EXPECT_DOUBLE_EQ(plan.Pace(plan.Groups(5)), 203.0);
  // The default stops adding threads once one more gains next to nothing,
  // and never goes past the cores.
  EXPECT_EQ(plan.DefaultThreads(1), 1);
  EXPECT_EQ(plan.DefaultThreads(2), 2);
  EXPECT_EQ(plan.DefaultThreads(3), 3);
  EXPECT_EQ(plan.DefaultThreads(64), 4);
}

// The host's reading and writing are the end threads' work: reading that
// costs more than the whole chain leaves the first thread only the input and
// the last one only the output.
TEST(StagePlan, ReadingAndWritingCountOnTheEndThreads) {
  const WaveFormat f = test::MakeFormat(16, 2, 44100);
  const ParamBlock p = EveryGroupOn();
  const double ioPerFrame = 1e-3;  // half a second a block: far above any stage's cost
  const StagePlan plan = StagePlan::Measure(f, p, ioPerFrame);
  const double blockIo = ioPerFrame * (Engine::kBlockSamples / 2);
  EXPECT_GE(plan.StepCosts().input, blockIo);
  EXPECT_GE(plan.StepCosts().output, blockIo);
  double steps = 0.0;
  for (double cost : plan.StepCosts().steps) steps += cost;
  EXPECT_LT(steps, blockIo);
  const int32_t kAll = Engine::StepCount();
  EXPECT_EQ(plan.Groups(3), (std::vector<int32_t>{0, 0, kAll, kAll}));
}

}  // namespace
}  // namespace veltrane
