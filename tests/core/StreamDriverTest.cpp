#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/StreamDriver.h"
#include "support/Formats.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

// Output blocks of a chosen capacity, counted and kept.
class CollectingSink final : public StreamSink {
 public:
  CollectingSink(uint32_t capacityFrames, uint32_t frameBytes)
      : buffer_(static_cast<size_t>(capacityFrames) * frameBytes), capacity_(capacityFrames), frameBytes_(frameBytes) {}
  Result Room(uint8_t** data, uint32_t* frames) override {
    *data = buffer_.data();
    *frames = capacity_;
    return kOk;
  }
  Result Take(uint32_t frames) override {
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frames) * frameBytes_);
    ++takes;
    return kOk;
  }
  std::vector<uint8_t> out;
  uint32_t takes = 0;

 private:
  std::vector<uint8_t> buffer_;
  uint32_t capacity_;
  uint32_t frameBytes_;
};

// The priming open arms the compensation from the settings: with every group
// on, the first 1536 frames are discarded, whatever the cut of the input into
// runs and of the output into blocks; one arming of the tail gives the
// chain's delay (longer here than the engine's 1024 frames), so every frame
// that went in comes out, and a host that wants a longer ring-out gets
// exactly that many by re-arming.
TEST(StreamDriver, DiscardTailAndReArmedTailComeOutExactly) {
  const WaveFormat f = test::MakeFormat(16, 2, 44100);
  test::TestSignal signal(44100);
  const std::vector<int16_t> input = signal.Frames16(5000, 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  struct Case {
    uint32_t run;
    uint32_t capacity;
  };
  for (const Case& c : {Case{5000, 4096}, Case{700, 300}, Case{1, 1024}}) {
    SCOPED_TRACE(testing::Message() << "runs of " << c.run << ", output blocks of " << c.capacity);
    ParamBlock p = ParamBlock::Defaults();
    p[kEqOn] = p[kReverbOn] = p[kStereoOn] = p[kLimitOn] = 1.0f;
    p[kBypass] = 0.0f;
    Engine engine;
    engine.SetParams(&p);
    ASSERT_GE(StreamDriver::OpenPrimed(engine, &f, &f), 0);
    EXPECT_EQ(engine.LatencyFrames(), 1536u);
    StreamDriver driver(engine, f.blockAlign);
    CollectingSink sink(c.capacity, f.blockAlign);
    for (uint32_t done = 0; done < 5000; done += c.run) {
      bool stalled = true;
      const uint32_t n = std::min(c.run, 5000 - done);
      ASSERT_GE(
          driver.Feed(done == 0 ? ModeDiscontinuity : ModeContinue, bytes + done * f.blockAlign, n, sink, &stalled), 0);
      EXPECT_FALSE(stalled);
    }
    EXPECT_EQ(sink.out.size(), (5000u - 1536u) * f.blockAlign);

    CollectingSink tail(c.capacity, f.blockAlign);
    EXPECT_EQ(driver.Tail(tail), kTailDone);
    EXPECT_EQ(tail.out.size(), 1536u * f.blockAlign);
    EXPECT_EQ(sink.out.size() + tail.out.size(), 5000u * f.blockAlign);

    CollectingSink longer(c.capacity, f.blockAlign);
    bool stalled = true;
    EXPECT_EQ(driver.Tail(longer, 3 * Engine::kTailFrames + 5, &stalled), kOk);
    EXPECT_FALSE(stalled);
    EXPECT_EQ(longer.out.size(), (3 * Engine::kTailFrames + 5) * f.blockAlign);
  }
}

// A sink that never has room: no pass can consume or produce, so the driver
// must stop after the passes the host allows instead of spinning forever,
// and say so.
TEST(StreamDriver, PassesWithoutProgressStopAndAreReported) {
  const WaveFormat f = test::MakeFormat(32, 1, 48000);
  ParamBlock p = ParamBlock::Defaults();
  p[kEqOn] = p[kLimitOn] = 0.0f;  // no compensation: every frame needs room
  Engine engine;
  engine.SetParams(&p);
  ASSERT_GE(StreamDriver::OpenPrimed(engine, &f, &f), 0);
  const std::vector<float> input(100, 0.25f);
  for (int32_t allowed : {1, 2}) {
    CollectingSink full(0, f.blockAlign);
    StreamDriver driver(engine, f.blockAlign, allowed);
    bool stalled = false;
    EXPECT_GE(driver.Feed(ModeContinue, reinterpret_cast<const uint8_t*>(input.data()), 100, full, &stalled), 0);
    EXPECT_TRUE(stalled) << allowed;
    EXPECT_EQ(full.takes, 0u);
    stalled = false;
    EXPECT_EQ(driver.Tail(full, 10, &stalled), kOk);
    EXPECT_TRUE(stalled) << allowed;
  }
}

}  // namespace
}  // namespace veltrane
