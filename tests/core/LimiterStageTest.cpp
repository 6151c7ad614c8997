#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stages/LimiterStage.h"
#include "support/AllocationCounter.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

using test::Noise;
using test::RunInBlocks;

constexpr int32_t kRate = 44100;
constexpr int32_t kLatency = 512;

std::unique_ptr<LimiterStage> MakeLimiter(float threshold, int32_t rate = kRate) {
  auto stage = std::make_unique<LimiterStage>(rate, 4, 2);
  stage->SetThreshold(threshold);
  return stage;
}

TEST(LimiterStage, ReleaseWeightsCountWholeBlocksPerSecond) {
  struct Case {
    int32_t rate;
    double releaseNew;
  };
  const Case cases[] = {{44100, 0.097264410}, {48000, 0.090284764}};
  for (const Case& c : cases) {
    LimiterStage stage(c.rate, 2, 2);
    EXPECT_NEAR(c.releaseNew, stage.ReleaseNew(), 5e-10) << c.rate;
    EXPECT_EQ(1.0 - stage.ReleaseNew(), stage.ReleaseOld()) << c.rate;
  }
}

// A lone impulse comes out exactly 512 frames later, raised by the makeup
// gain, and nothing else comes out at all.
TEST(LimiterStage, ImpulseArrivesAfter512FramesWithMakeupGain) {
  struct Case {
    int16_t channels;
    int32_t frame;
    float amplitude;
    float threshold;
    float expected;
  };
  const Case cases[] = {
      {2, 0, 1.0f, 1.0f, 1.0f},      // stereo: the start of the stream is not lost
      {2, 1000, 0.5f, 1.0f, 0.5f},   //
      {1, 300, 0.25f, 0.5f, 0.5f},   // +6 dB makeup
      {1, 1800, 0.05f, 0.1f, 0.5f},  // +20 dB makeup
      {2, 777, 0.05f, 0.1f, 0.5f},
  };
  for (const Case& c : cases) {
    auto stage = MakeLimiter(c.threshold);
    const int32_t frames = 3000;
    std::vector<float> in(static_cast<size_t>(frames * c.channels), 0.0f);
    for (int32_t ch = 0; ch < c.channels; ++ch) in[c.frame * c.channels + ch] = c.amplitude;
    const std::vector<float> out = RunInBlocks(*stage, in, c.channels, {512 / c.channels});
    for (int32_t f = 0; f < frames; ++f) {
      for (int32_t ch = 0; ch < c.channels; ++ch) {
        const float v = out[f * c.channels + ch];
        if (f == c.frame + kLatency) {
          EXPECT_NEAR(c.expected, v, 1e-6f) << "channels " << c.channels << " frame " << f;
        } else {
          ASSERT_EQ(0.0f, v) << "channels " << c.channels << " impulse " << c.frame << " frame " << f;
        }
      }
    }
  }
}

// A frame placed mid-window (window weight 1 in buffer A, 0 in buffer B)
// carries buffer A's block gain alone, which shows the envelope at work:
// a 2.0 peak gives gain 0.5; the next A block peaking at 0.5 releases the
// envelope to 0.5 r + 2.0 (1 - r) = 1.8541 and so gets gain 0.5393. The right
// channel, quiet itself, is lowered by the left channel's peak.
TEST(LimiterStage, EnvelopeReleasesBetweenBlocksAndLinksChannels) {
  auto stage = MakeLimiter(1.0f);
  const int32_t frames = 2048;
  std::vector<float> in(frames * 2, 0.0f);
  in[256 * 2] = 2.0f;
  in[256 * 2 + 1] = 0.5f;
  in[768 * 2] = 0.5f;
  const std::vector<float> out = RunInBlocks(*stage, in, 2, {512});
  EXPECT_EQ(1.0f, out[768 * 2]);
  EXPECT_EQ(0.25f, out[768 * 2 + 1]);
  EXPECT_NEAR(0.5393, out[1280 * 2] / 0.5, 5e-5);
  EXPECT_NEAR(1.0 / (0.5 * 0.097264410 + 2.0 * 0.902735590), out[1280 * 2] / 0.5, 1e-6);
}

// Below the ceiling the stage is a 512-frame delay times the makeup gain.
TEST(LimiterStage, QuietStereoPassesDelayedTimesMakeup) {
  struct Case {
    float threshold;
    float amplitude;
    double gain;
  };
  const Case cases[] = {{1.0f, 0.99f, 1.0}, {0.5f, 0.45f, 2.0}, {0.1f, 0.099f, 10.0}};
  for (const Case& c : cases) {
    auto stage = MakeLimiter(c.threshold);
    const int32_t frames = 5000;
    const std::vector<float> in = Noise(frames * 2, 42u, c.amplitude);
    const std::vector<float> out = RunInBlocks(*stage, in, 2, {300});
    for (int32_t i = 0; i < kLatency * 2; ++i) ASSERT_EQ(0.0f, out[i]);
    for (int32_t i = kLatency * 2; i < frames * 2; ++i) {
      const double expected = c.gain * in[i - kLatency * 2];
      ASSERT_NEAR(expected, out[i], 4e-7 * c.gain) << "threshold " << c.threshold << " sample " << i;
    }
  }
}

// Whatever comes in and whatever the threshold, nothing leaves above 1.0.
// The gain, the windowed copies and their sum are each rounded to float, so
// a sample that the gain brings exactly to the ceiling may land one float
// step above it (1.0000001); the engine's output conversion clips that step
// away. Any larger excess is a fault.
TEST(LimiterStage, OutputNeverExceedsCeiling) {
  const int32_t frames = 12000;
  struct Signal {
    const char* name;
    std::vector<float> samples;
  };
  std::vector<Signal> signals;
  for (float amplitude : {0.05f, 0.5f, 1.0f, 1.5f, 8.0f, 1e6f}) {
    signals.push_back({"noise", Noise(frames * 2, 77u, amplitude)});
  }
  {
    // Bursts: silence, then a loud passage, then quiet again, so the gain
    // has to fall fast and recover.
    std::vector<float> s = Noise(frames * 2, 5u, 0.02f);
    const std::vector<float> loud = Noise(frames * 2, 6u, 4.0f);
    for (int32_t i = 3000 * 2; i < 6100 * 2; ++i) s[i] = loud[i];
    signals.push_back({"burst", s});
  }
  {
    // Isolated full-scale and over-scale spikes on either channel.
    std::vector<float> s(frames * 2, 0.0f);
    for (int32_t f = 100; f < frames; f += 397) s[f * 2 + (f & 1)] = (f % 3 == 0) ? -3.0f : 1.0f;
    signals.push_back({"spikes", s});
  }
  {
    // A slowly rising sine: every block is louder than the previous one.
    std::vector<float> s(frames * 2);
    for (int32_t f = 0; f < frames; ++f) {
      const float v = static_cast<float>(3.0 * f / frames * std::sin(f * 0.05));
      s[f * 2] = v;
      s[f * 2 + 1] = -v;
    }
    signals.push_back({"rising sine", s});
  }
  for (float threshold : {1.0f, 0.7079458f, 0.31622776f, 0.1f, 0.01f}) {
    for (const Signal& signal : signals) {
      for (int16_t channels : {1, 2}) {
        auto stage = MakeLimiter(threshold);
        const std::vector<float> out = RunInBlocks(*stage, signal.samples, channels, {1024 / channels});
        float peak = 0.0f;
        for (float v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(test::FloatSteps(std::max(peak, 1.0f), 1.0f), 1)
            << peak << " " << signal.name << " threshold " << threshold << " channels " << channels;
      }
    }
  }
}

TEST(LimiterStage, OutputDoesNotDependOnBlockSizes) {
  test::ExpectSplitInvariant([] { return MakeLimiter(0.3f); }, 6000);
}

TEST(LimiterStage, OtherChannelCountsLeaveOutputAndStateAlone) {
  test::ExpectOtherChannelCountsIgnored([] { return MakeLimiter(0.3f); });
}

TEST(LimiterStage, ProcessAllocatesNothing) {
  test::ExpectProcessAllocatesNothing([] { return MakeLimiter(0.3f); });
}

}  // namespace
}  // namespace veltrane
