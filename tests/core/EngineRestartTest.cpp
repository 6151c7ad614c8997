#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "support/AllocationCounter.h"
#include "support/Formats.h"
#include "support/ParamSettings.h"
#include "support/TestSignal.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

// Every byte the engine produces for `input`, offered in calls of 441 frames
// (the output room equal to the offer), plus the counters after the first call.
struct Output {
  std::vector<uint8_t> bytes;
  bool latencyActiveAfterFirstCall = false;
  uint32_t latencyFramesAfterFirstCall = 0;
};

Output Process(Engine& e, const WaveFormat& f, const std::vector<uint8_t>& input) {
  Output run;
  const uint32_t frameBytes = f.blockAlign;
  const uint32_t total = static_cast<uint32_t>(input.size() / frameBytes);
  std::vector<uint8_t> out(441 * frameBytes);
  uint32_t done = 0;
  bool first = true;
  while (done < total) {
    uint32_t n = total - done < 441 ? total - done : 441;
    uint32_t m = n;
    EXPECT_GE(
        e.ProcessBuffer(first ? ModeDiscontinuity : ModeContinue, input.data() + done * frameBytes, &n, out.data(), &m),
        0);
    if (first) {
      run.latencyActiveAfterFirstCall = e.LatencyActive();
      run.latencyFramesAfterFirstCall = e.LatencyFrames();
      first = false;
    }
    run.bytes.insert(run.bytes.end(), out.begin(), out.begin() + m * frameBytes);
    done += n;
  }
  return run;
}

std::vector<uint8_t> Signal(const WaveFormat& f, uint32_t frames, uint32_t seed) {
  test::TestSignal signal(f.samplesPerSec, seed);
  std::vector<uint8_t> bytes;
  if (f.bitsPerSample == 16) {
    const std::vector<int16_t> s = signal.Frames16(frames, f.channels);
    bytes.resize(s.size() * 2);
    std::memcpy(bytes.data(), s.data(), bytes.size());
  } else {
    const std::vector<float> s = signal.FramesFloat(frames, f.channels);
    bytes.resize(s.size() * 4);
    std::memcpy(bytes.data(), s.data(), bytes.size());
  }
  return bytes;
}

ParamBlock Busy() {
  return test::ParamsWith({{kBass, 0.7f},
                           {kExcite, 0.6f},
                           {kStereo, 0.5f},
                           {kEqLow, 0.8f},
                           {kEqHigh, 0.3f},
                           {kReverbFeedback, 0.6f},
                           {kReverbDiffusion, 0.5f},
                           {kReverbMix, 0.4f},
                           {kLimit, 0.3f},
                           {kVolumeRight, 0.6f}});
}

ParamBlock Other() {
  return test::ParamsWith({{kBass, 0.2f},
                           {kExcite, 0.9f},
                           {kEqHigh, 0.9f},
                           {kReverbMix, 0.1f},
                           {kLimit, 0.8f},
                           {kEqOn, 0.0f}});  // the next stream's discard follows this
}

struct RestartCase {
  uint16_t bits;
  uint16_t channels;
  uint32_t rate;
};

// A stream restarted in place is the stream a second Open would start: the
// same output to the byte and the same discard, after a first stream that
// left history in every stage and glides under way, and a settings change
// made between the two streams. The restart allocates nothing.
TEST(EngineRestart, EqualsAFreshOpenAndAllocatesNothing) {
  const RestartCase cases[] = {{32, 2, 44100}, {16, 1, 8000}, {32, 1, 384000}, {16, 2, 48000}};
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit, " << c.channels << " ch, " << c.rate << " Hz");
    const WaveFormat f = test::MakeFormat(c.bits, c.channels, c.rate);
    const std::vector<uint8_t> first = Signal(f, 6000, 1);
    const std::vector<uint8_t> second = Signal(f, 9000, 2);
    const ParamBlock busy = Busy();
    const ParamBlock other = Other();

    Engine restarted, reopened;
    restarted.SetParams(&busy);
    reopened.SetParams(&busy);
    ASSERT_EQ(restarted.OpenRestartable(&f, &f), kOk);
    ASSERT_EQ(reopened.Open(&f, &f), kOk);
    EXPECT_EQ(Process(restarted, f, first).bytes, Process(reopened, f, first).bytes);

    restarted.SetParams(&other);
    reopened.SetParams(&other);
    const int64_t before = test::AllocationCount();
    ASSERT_EQ(restarted.Restart(), kOk);
    EXPECT_EQ(test::AllocationCount(), before) << "Restart allocated";
    ASSERT_EQ(reopened.Open(&f, &f), kOk);
    EXPECT_EQ(restarted.LatencyFrames(), 1536u) << "armed from the first stream's switches";
    EXPECT_EQ(restarted.LatencyFrames(), reopened.LatencyFrames());
    EXPECT_EQ(restarted.PeakLeft(), reopened.PeakLeft());

    const Output a = Process(restarted, f, second);
    const Output b = Process(reopened, f, second);
    EXPECT_EQ(a.latencyFramesAfterFirstCall, b.latencyFramesAfterFirstCall);
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    EXPECT_TRUE(a.bytes == b.bytes) << "the restarted stream differs from a freshly opened one";
    EXPECT_EQ(restarted.Applied().eqOn, false);
  }
}

TEST(EngineRestart, NeedsARestartableOpen) {
  const WaveFormat f = test::MakeFormat(32, 2, 44100);
  Engine e;
  EXPECT_EQ(e.Restart(), kUnexpected) << "closed";
  ASSERT_EQ(e.Open(&f, &f), kOk);
  EXPECT_EQ(e.Restart(), kUnexpected) << "opened without the stage copies";
  ASSERT_EQ(e.OpenRestartable(&f, &f), kOk);
  EXPECT_EQ(e.Restart(), kOk);
  e.Close();
  EXPECT_EQ(e.Restart(), kUnexpected) << "closed again";
}

// The delay a host compensates when the engine discards nothing: the chain's
// delay under the applied switches. With the discard skipped, the very first
// call puts out every frame it takes, and that output is the compensated
// stream's, ChainLatency frames earlier.
TEST(EngineRestart, SkippedDiscardShowsTheChainLatencyAhead) {
  struct LatencyCase {
    float eqOn, limitOn, bypass;
    uint32_t latency;
  };
  const LatencyCase cases[] = {
      {1, 1, 0, 1536}, {1, 0, 0, 1024}, {0, 1, 0, 512}, {0, 0, 0, 0}, {1, 1, 1, 0},
  };
  const WaveFormat f = test::MakeFormat(32, 2, 44100);
  const std::vector<uint8_t> input = Signal(f, 5000, 3);
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "eqOn " << c.eqOn << " limitOn " << c.limitOn << " bypass " << c.bypass);
    ParamBlock p = Busy();
    p[kEqOn] = c.eqOn;
    p[kLimitOn] = c.limitOn;
    p[kBypass] = c.bypass;

    Engine compensated, uncompensated;
    for (Engine* e : {&compensated, &uncompensated}) {
      e->SetParams(&p);
      ASSERT_EQ(e->OpenRestartable(&f, &f), kOk);  // applies p: the restart arms its discard
      ASSERT_EQ(e->Restart(), kOk);
      EXPECT_EQ(e->ChainLatency(), c.latency);
      EXPECT_EQ(e->LatencyFrames(), c.latency);
    }
    uncompensated.SkipLatencyDiscard();
    const Output shifted = Process(uncompensated, f, input);
    const Output aligned = Process(compensated, f, input);
    ASSERT_EQ(shifted.bytes.size(), input.size()) << "nothing discarded";
    EXPECT_FALSE(shifted.latencyActiveAfterFirstCall);
    const size_t lead = static_cast<size_t>(c.latency) * f.blockAlign;
    ASSERT_EQ(aligned.bytes.size() + lead, input.size());
    EXPECT_TRUE(std::equal(aligned.bytes.begin(), aligned.bytes.end(), shifted.bytes.begin() + lead));
  }
}

}  // namespace
}  // namespace veltrane
