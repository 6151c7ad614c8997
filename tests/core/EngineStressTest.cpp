// One thread streams through the engine the way the filter does (open, feed
// media samples, end of stream with its tail, close, open again) while other
// threads act as control panels and hosts: every setter, whole-block writes and
// reads, the per-parameter getters, the dirty and change flags, the meters, the
// sample rate, notification registration and the notifications themselves.
// Built with the thread sanitizer this shows that the engine's sharing rules
// (the lock for the block and its flags, single atomic words for the getters and
// the peaks) leave no data race; in every build it checks that no reader ever
// sees a value nobody wrote and that streaming keeps its frame accounting.
//
// The overlap itself is made, not hoped for: the whole stream takes a few
// milliseconds, less than a loaded machine may leave a new thread waiting for
// its first turn, so a control thread could otherwise start only after the
// stream was over and check nothing. The stream starts only once every control
// thread has run, and does not end until each has run a whole round while it
// was open.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "support/Formats.h"
#include "support/Sanitizers.h"

namespace veltrane {
namespace {

// Under the sanitizer every memory access is checked, so the stream runs long
// enough there to give the other threads a few seconds of overlap; elsewhere a
// short run keeps the suite quick and still checks the invariants.
#ifdef VELTRANE_UNDER_TSAN
constexpr int32_t kStreams = 24;
#else
constexpr int32_t kStreams = 3;
#endif
constexpr int32_t kBuffersPerStream = 120;
constexpr uint32_t kBufferFrames = 441;  // 10 ms at 44100 Hz
constexpr uint16_t kChannels = 2;
constexpr int32_t kMaxCallsPerBuffer = 4;  // latency discard plus the first empty call
constexpr int32_t kMaxTailCalls = 16;
constexpr int32_t kWriters = 2;
constexpr int32_t kReaders = 2;

// Every value a writer stores, directly or through clamping. A reader that
// sees anything else has seen a torn or invented value.
constexpr float kWritten[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
bool IsWritten(float v) {
  for (float w : kWritten) {
    if (v == w) return true;
  }
  return false;
}

// Arguments the writers use: in range, and out of range values that clamp to
// 0 or 1.
const float kArguments[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(),
                            -0.0f};

// A notification host whose windows all exist; posts are only counted.
class CountingWindows : public NotifyHost {
 public:
  bool WindowExists(WindowHandle) override { return true; }
  void PostCommand(WindowHandle, uint32_t) override { posted.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int64_t> posted{0};
};

// A small deterministic generator per thread (no shared state).
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

struct StreamReport {
  int64_t calls = 0;
  int64_t framesIn = 0;
  int64_t framesOut = 0;
  int64_t badResults = 0;      // a call returned a failure
  int64_t stalledBuffers = 0;  // a media sample needed more calls than the rules allow
  int64_t overfilled = 0;      // produced more than consumed, or more than the capacity
  int64_t badSamples = 0;      // an output sample not finite or beyond full scale
  int64_t unfinishedTails = 0;
};

// Rounds each control thread has finished, one counter per thread.
using Rounds = std::vector<std::atomic<int64_t>>;

// Waits until every control thread has finished more rounds than `than` holds
// for it. Only yields: the threads it waits for never block for long (the
// engine's lock is held only for copies), so they always get there.
void AwaitRounds(const Rounds& rounds, const std::vector<int64_t>& than) {
  for (size_t i = 0; i < rounds.size(); ++i) {
    while (rounds[i].load(std::memory_order_acquire) <= than[i]) std::this_thread::yield();
  }
}

std::vector<int64_t> RoundsNow(const Rounds& rounds) {
  std::vector<int64_t> now;
  for (const auto& r : rounds) now.push_back(r.load(std::memory_order_acquire));
  return now;
}

void Stream(Engine& engine, const WaveFormat& format, const Rounds& rounds, StreamReport& report) {
  std::vector<float> in(kBufferFrames * kChannels);
  std::vector<float> out(kBufferFrames * kChannels);
  Lcg noise(7);
  // Every control thread is running before the first stream opens.
  AwaitRounds(rounds, std::vector<int64_t>(rounds.size(), 0));
  std::vector<int64_t> atFirstOpen;
  for (int32_t s = 0; s < kStreams; ++s) {
    if (engine.Open(&format, &format) != kOk) ++report.badResults;
    if (s == 0) atFirstOpen = RoundsNow(rounds);
    for (int32_t b = 0; b < kBuffersPerStream; ++b) {
      for (float& x : in) x = static_cast<float>(static_cast<int32_t>(noise.Below(2001)) - 1000) * 0.0009f;
      uint32_t done = 0;
      int32_t calls = 0;
      int32_t mode = b == 0 ? ModeDiscontinuity : ModeContinue;
      while (done < kBufferFrames && calls < kMaxCallsPerBuffer) {
        uint32_t consumed = kBufferFrames - done;
        uint32_t produced = consumed;
        const uint32_t capacity = produced;
        const Result r = engine.ProcessBuffer(mode, reinterpret_cast<const uint8_t*>(in.data() + done * kChannels),
                                              &consumed, reinterpret_cast<uint8_t*>(out.data()), &produced);
        ++calls;
        ++report.calls;
        mode = ModeContinue;
        if (r != kOk) ++report.badResults;
        if (produced > consumed || produced > capacity) ++report.overfilled;
        for (uint32_t i = 0; i < produced * kChannels; ++i) {
          if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0f) ++report.badSamples;
        }
        done += consumed;
        report.framesIn += consumed;
        report.framesOut += produced;
      }
      if (done < kBufferFrames) ++report.stalledBuffers;
    }
    // Before the last stream ends, each control thread has started and
    // finished a round after the first Open: at least one whole round of
    // every thread ran against the streaming engine.
    if (s == kStreams - 1) {
      std::vector<int64_t> started = atFirstOpen;
      for (int64_t& r : started) ++r;
      AwaitRounds(rounds, started);
    }
    engine.BeginTail();
    bool finished = false;
    for (int32_t t = 0; t < kMaxTailCalls && !finished; ++t) {
      uint32_t produced = kBufferFrames;
      const Result r =
          engine.ProcessBuffer(ModeTail, nullptr, nullptr, reinterpret_cast<uint8_t*>(out.data()), &produced);
      ++report.calls;
      if (r == kTailDone) {
        finished = true;
      } else if (r != kOk) {
        ++report.badResults;
      }
      if (produced > kBufferFrames) ++report.overfilled;
      for (uint32_t i = 0; i < produced * kChannels; ++i) {
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0f) ++report.badSamples;
      }
    }
    if (!finished) ++report.unfinishedTails;
    engine.Close();
  }
}

void Write(Engine& engine, uint32_t seed, const std::atomic<bool>& stop, std::atomic<int64_t>& rounds) {
  Lcg rng(seed);
  const WindowHandle window = reinterpret_cast<WindowHandle>(static_cast<uintptr_t>(0x100 + seed));
  for (; !stop.load(std::memory_order_relaxed); rounds.fetch_add(1, std::memory_order_release)) {
    const int32_t field = static_cast<int32_t>(rng.Below(kParamCount));
    const float argument = kArguments[rng.Below(sizeof kArguments / sizeof kArguments[0])];
    switch (rng.Below(8)) {
      case 0:
      case 1:
        engine.SetLevel(field, argument);
        break;
      case 2:
        engine.SetSwitch(field, static_cast<uint8_t>(rng.Below(4)));
        break;
      case 3: {
        ParamBlock block;
        for (float& v : block.values) v = kArguments[rng.Below(sizeof kArguments / sizeof kArguments[0])];
        // Keep the chain running most of the time, so the stream has work to do.
        block[kBypass] = rng.Below(4) == 0 ? 1.0f : 0.0f;
        engine.SetParams(&block);
        break;
      }
      case 4:
        engine.ClearDirty();
        break;
      case 5:
        engine.RegisterNotify(window, rng.Below(3));
        break;
      case 6:
        engine.Notify(rng.Below(2) == 0 ? NotifyInputFormat : NotifyParamsLoaded);
        break;
      default:
        engine.SetLevel(kVolumeLeft, kWritten[rng.Below(5)]);
        engine.SetLevel(kVolumeRight, kWritten[rng.Below(5)]);
        break;
    }
  }
}

struct ReadReport {
  int64_t unknownValues = 0;
  int64_t badSwitches = 0;
  int64_t badPeaks = 0;
  int64_t badRates = 0;
};

void Read(Engine& engine, uint32_t rate, const std::atomic<bool>& stop, std::atomic<int64_t>& rounds,
          ReadReport& report) {
  for (; !stop.load(std::memory_order_relaxed); rounds.fetch_add(1, std::memory_order_release)) {
    for (int32_t field = 0; field < kParamCount; ++field) {
      float v = -1.0f;
      uint8_t s = 2;
      engine.GetLevel(field, &v);
      engine.GetSwitch(field, &s);
      if (!IsWritten(v)) ++report.unknownValues;
      if (s > 1) ++report.badSwitches;
    }
    ParamBlock block;
    engine.GetParams(&block);
    for (float v : block.values) {
      if (!IsWritten(v)) ++report.unknownValues;
    }
    engine.IsDirty();
    engine.ParamsChanged();
    const float peaks[2] = {engine.PeakLeft(), engine.PeakRight()};
    for (float p : peaks) {
      const float level = Engine::MeterLevel(p);
      if (!std::isfinite(p) || p < Engine::kInitialPeak || !std::isfinite(level) || level < 0.0f) ++report.badPeaks;
    }
    const uint32_t seen = engine.SampleRate();
    if (seen != 0 && seen != rate) ++report.badRates;
  }
}

TEST(EngineStress, StreamingAlongsideControlThreadsKeepsEveryInvariant) {
  const WaveFormat format = test::MakeFormat(32, kChannels, 44100);
  Engine engine;
  CountingWindows windows;
  engine.SetNotifyHost(&windows);
  ParamBlock start = ParamBlock::Defaults();
  engine.SetParams(&start);

  std::atomic<bool> stop{false};
  StreamReport stream;
  std::vector<ReadReport> reads(kReaders);
  // Writers' counters first, then the readers'.
  Rounds rounds(kWriters + kReaders);
  std::vector<std::thread> control;
  for (int32_t i = 0; i < kWriters; ++i) {
    control.emplace_back(Write, std::ref(engine), 11u + i, std::cref(stop), std::ref(rounds[i]));
  }
  for (int32_t i = 0; i < kReaders; ++i) {
    control.emplace_back(Read, std::ref(engine), format.samplesPerSec, std::cref(stop), std::ref(rounds[kWriters + i]),
                         std::ref(reads[i]));
  }
  std::thread streamer(Stream, std::ref(engine), std::cref(format), std::cref(rounds), std::ref(stream));
  streamer.join();
  stop.store(true, std::memory_order_relaxed);
  for (auto& t : control) t.join();

  EXPECT_EQ(stream.badResults, 0);
  EXPECT_EQ(stream.stalledBuffers, 0);
  EXPECT_EQ(stream.overfilled, 0);
  EXPECT_EQ(stream.badSamples, 0);
  EXPECT_EQ(stream.unfinishedTails, 0);
  EXPECT_EQ(stream.framesIn, int64_t{kStreams} * kBuffersPerStream * kBufferFrames);
  EXPECT_GT(stream.framesOut, 0);
  // Every reader has read (the stream waited for it), so each report below
  // covers real reads made while the engine streamed.
  for (const ReadReport& r : reads) {
    EXPECT_EQ(r.unknownValues, 0);
    EXPECT_EQ(r.badSwitches, 0);
    EXPECT_EQ(r.badPeaks, 0);
    EXPECT_EQ(r.badRates, 0);
  }

  // Once the control threads are gone, the next stream applies exactly the
  // last block written.
  ParamBlock last = ParamBlock::Defaults();
  last[kVolumeLeft] = 1.0f;
  last[kVolumeRight] = 0.0f;
  engine.SetParams(&last);
  ASSERT_EQ(engine.Open(&format, &format), kOk);
  EXPECT_EQ(engine.Applied().gainLeft, 10.0f);
  EXPECT_EQ(engine.Applied().gainRight, 0.1f);
  ParamBlock read;
  engine.GetParams(&read);
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(read[i], last[i]) << kParamInfo[i].name;
}

}  // namespace
}  // namespace veltrane
