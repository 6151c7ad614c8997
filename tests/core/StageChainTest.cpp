#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/StageChain.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

AppliedSettings EverythingOn() {
  AppliedSettings a;
  a.drive = 0.8f;
  a.excite = 0.6f;
  a.width = 0.7f;
  a.feedback = 0.6f;
  a.diffusion = 0.5f;
  a.mix = 0.3f;
  a.threshold = 0.5f;
  a.lowGainDb = 6.0f;
  a.lowFrequency = 400.0f;
  a.lowQ = 1.0f;
  a.highGainDb = -4.0f;
  a.highFrequency = 1000.0f;
  a.highQ = 1.0f;
  a.eqOn = a.reverbOn = a.stereoOn = a.limitOn = true;
  return a;
}

// A host that runs the chain's steps one range at a time (a range per
// thread) gets exactly what the chain gives, whatever the block lengths; a
// step run out of turn, twice or not at all would show in the bits. Here
// every step is a range of its own, the finest cut there is, with the
// high-band exciter's bands handed over in the carry.
TEST(StageChain, StepsRunOneByOneGiveTheChainsOutput) {
  struct Case {
    int32_t rate;
    int16_t channels;
  };
  const Case cases[] = {{22050, 1}, {44100, 2}, {96000, 2}, {48000, 1}};
  const uint32_t lengths[] = {512, 1, 333, 7, 512, 100, 64};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    StageChain whole, stepped;
    AppliedSettings settings = EverythingOn();
    for (StageChain* chain : {&whole, &stepped}) {
      chain->Create(c.rate, 4, c.channels);
      chain->Reset();
      chain->Apply(settings);
    }
    test::TestSignal signal(static_cast<uint32_t>(c.rate));
    std::vector<float> a1(1024), a2(1024), b1(1024), b2(1024);
    StageChain::Carry carry{};
    for (int round = 0; round < 40; ++round) {
      // Switch the reverb off for a while: a stage that is off is skipped by both.
      settings.reverbOn = round < 10 || round > 20;
      const uint32_t frames = lengths[round % 7];
      const std::vector<float> in = signal.FramesFloat(frames, static_cast<uint32_t>(c.channels));
      std::copy(in.begin(), in.end(), a1.begin());
      std::copy(in.begin(), in.end(), b1.begin());
      const float* expected = whole.Run(settings, a1.data(), a2.data(), frames, c.channels);
      float* r = b1.data();
      float* m = b2.data();
      for (int32_t step = 0; step < StageChain::StepCount(); ++step) {
        if (stepped.RunSteps(step, step + 1, settings, r, m, carry, frames, c.channels) != r) std::swap(r, m);
      }
      ASSERT_EQ(std::memcmp(expected, r, in.size() * sizeof(float)), 0) << "round " << round;
      ASSERT_NE(std::memcmp(in.data(), r, in.size() * sizeof(float)), 0) << "round " << round << ": nothing ran";
    }
  }
}

// Every step has a name of its own, for the hosts that show how they cut
// the chain; past the chain there is none.
TEST(StageChain, StepsHaveDistinctNames) {
  std::set<std::string> names;
  for (int32_t step = 0; step < StageChain::StepCount(); ++step) {
    const std::string name = StageChain::StepName(step);
    EXPECT_FALSE(name.empty()) << step;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_STREQ(StageChain::StepName(-1), "");
  EXPECT_STREQ(StageChain::StepName(StageChain::StepCount()), "");
}

// The latency a stream is compensated for is the sum of the look-ahead
// blocks of the groups that are on: the two exciters' and the limiter's.
TEST(StageChain, LatencyCountsTheLookAheadOfTheGroupsThatAreOn) {
  struct Case {
    bool eqOn, reverbOn, stereoOn, limitOn;
    uint32_t frames;
  };
  const Case cases[] = {{false, false, false, false, 0},
                        {true, false, false, false, 1024},
                        {false, true, true, false, 0},
                        {false, false, false, true, 512},
                        {true, true, true, true, 1536}};
  for (const Case& c : cases) {
    AppliedSettings a;
    a.eqOn = c.eqOn;
    a.reverbOn = c.reverbOn;
    a.stereoOn = c.stereoOn;
    a.limitOn = c.limitOn;
    EXPECT_EQ(StageChain::LatencyFrames(a), c.frames) << c.eqOn << c.reverbOn << c.stereoOn << c.limitOn;
  }
}

}  // namespace
}  // namespace veltrane
