#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stages/ReverbStage.h"
#include "support/AllocationCounter.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

using test::Noise;
using test::RunInBlocks;

std::unique_ptr<ReverbStage> MakeReverb(float feedback, float diffusion, float mix, int32_t channels = 2) {
  auto stage = std::make_unique<ReverbStage>(44100, 2, channels);
  stage->SetFeedback(feedback);
  stage->SetDiffusion(diffusion);
  stage->SetMix(mix);
  stage->Reset();
  return stage;
}

// A unit impulse on both channels, wet only: where and how strongly each
// output first answers.
TEST(ReverbStage, FirstEchoOfAnImpulse) {
  struct Case {
    float diffusion;
    int32_t leftFrame;
    double leftValue;
    int32_t rightFrame;
    double rightValue;
    double tolerance;
  };
  const Case cases[] = {
      // Plain delays: the shortest taps, 1600 (left, -0.5) and 1599 (right, +0.5).
      {0.0f, 1600, -0.5, 1599, 0.5, 0.0},
      // Diffused: the lower cells of two sections pick up -g x impulse as soon
      // as it passes their upper cells and reach the taps at 8446 and 1599
      // after 61 frames; g = 0.3 x (0.9 x 0.4 + 0.1 x 1.4 x 0.4).
      {0.4f, 61, 0.0624, 61, -0.0624, 1e-6},
  };
  for (const Case& c : cases) {
    auto stage = MakeReverb(0.7f, c.diffusion, 1.0f);
    const int32_t frames = 2000;
    std::vector<float> in(frames * 2, 0.0f);
    in[0] = in[1] = 1.0f;
    const std::vector<float> out = RunInBlocks(*stage, in, 2, {512});
    const int32_t expectedFirst[2] = {c.leftFrame, c.rightFrame};
    const double expectedValue[2] = {c.leftValue, c.rightValue};
    for (int32_t ch = 0; ch < 2; ++ch) {
      int32_t first = -1;
      for (int32_t f = 0; f < frames && first < 0; ++f) {
        if (out[f * 2 + ch] != 0.0f) first = f;
      }
      EXPECT_EQ(expectedFirst[ch], first) << "diffusion " << c.diffusion << " channel " << ch;
      if (first >= 0) {
        EXPECT_NEAR(expectedValue[ch], out[first * 2 + ch], c.tolerance)
            << "diffusion " << c.diffusion << " channel " << ch;
      }
    }
  }
}

// With diffusion and feedback at 0 the stage is a set of plain delays, so a
// stereo impulse comes out as exactly the eight taps: those on the first
// half at their own age, those on the second half counted from the
// injection cell 6646, which the input feeds directly.
TEST(ReverbStage, PlainDelaysGiveExactlyTheTaps) {
  struct Tap {
    int32_t channel;
    int32_t frame;
    float value;
  };
  const Tap taps[] = {{0, 1600, -0.5f}, {0, 8446 - 6646, -0.5f}, {0, 9318 - 6646, 0.4f}, {0, 6007, 0.5f},
                      {1, 1599, 0.5f},  {1, 8453 - 6646, 0.5f},  {1, 9345 - 6646, 0.4f}, {1, 6000, 0.5f}};
  auto stage = MakeReverb(0.0f, 0.0f, 1.0f);
  const int32_t frames = 15000;
  std::vector<float> in(frames * 2, 0.0f);
  in[0] = in[1] = 1.0f;
  const std::vector<float> out = RunInBlocks(*stage, in, 2, {512});
  std::vector<float> expected(out.size(), 0.0f);
  for (const Tap& t : taps) expected[t.frame * 2 + t.channel] = t.value;
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(expected[i], out[i]) << "frame " << i / 2 << " channel " << i % 2;
}

// Mix 0 at reset is the dry signal bit for bit; mix 1 removes it entirely,
// so the wet output of mono and stereo streams that sum to the same loop
// input are the same on the left.
TEST(ReverbStage, MixEndsAreDryAndWet) {
  const int32_t frames = 20000;
  const std::vector<float> stereo = Noise(frames * 2, 11u, 0.5f);

  auto dryStage = MakeReverb(0.7f, 0.4f, 0.0f);
  const std::vector<float> dry = RunInBlocks(*dryStage, stereo, 2, {512});
  EXPECT_EQ(stereo, dry);

  std::vector<float> mono(frames);
  for (int32_t f = 0; f < frames; ++f) {
    mono[f] = static_cast<float>(0.5 * (static_cast<double>(stereo[2 * f]) + stereo[2 * f + 1]));
  }
  auto wetStereo = MakeReverb(0.7f, 0.4f, 1.0f);
  auto wetMono = MakeReverb(0.7f, 0.4f, 1.0f, 1);
  const std::vector<float> a = RunInBlocks(*wetStereo, stereo, 2, {512});
  const std::vector<float> b = RunInBlocks(*wetMono, mono, 1, {1024});
  for (int32_t f = 0; f < frames; ++f) ASSERT_EQ(a[2 * f], b[f]) << f;
}

// The loop gain decides the tail: with feedback 0 nothing comes back round
// the loop and an impulse has died out completely after its longest path
// (injection into the second half, then the 13106-frame end); with feedback 1
// the allpass loop keeps its energy for many trips.
TEST(ReverbStage, FeedbackSetsTheTail) {
  const int32_t frames = 4 * 13106;
  std::vector<float> in(frames, 0.0f);
  in[0] = 1.0f;

  auto none = MakeReverb(0.0f, 0.0f, 1.0f, 1);
  const std::vector<float> outNone = RunInBlocks(*none, in, 1, {1024});
  for (int32_t f = 9318 + 1; f < frames; ++f) ASSERT_EQ(0.0f, outNone[f]) << f;

  auto endless = MakeReverb(1.0f, 0.5f, 1.0f, 1);
  const std::vector<float> outEndless = RunInBlocks(*endless, in, 1, {1024});
  double early = 0.0, late = 0.0;
  for (int32_t f = 0; f < 13106; ++f) early += outEndless[f] * static_cast<double>(outEndless[f]);
  for (int32_t f = 3 * 13106; f < frames; ++f) late += outEndless[f] * static_cast<double>(outEndless[f]);
  EXPECT_GT(late, 0.5 * early);
}

// The end of the first half enters the second half through the feedback
// target itself, not through its smoothed value: a feedback raised from 0 to
// 1 just before an impulse reaches that point passes it on at full strength
// (seen at the left tap 8446, 1800 frames further on), while the smoothed
// value has only just started to move.
TEST(ReverbStage, SecondHalfIsFedWithTheUnsmoothedFeedback) {
  auto stage = MakeReverb(0.0f, 0.0f, 1.0f, 1);
  const int32_t frames = 9000;
  const int32_t changeAt = 6640;
  std::vector<float> in(frames, 0.0f), out(frames, 0.0f);
  in[0] = 1.0f;
  stage->Process(in.data(), out.data(), 1, changeAt);
  stage->SetFeedback(1.0f);
  stage->Process(in.data() + changeAt, out.data() + changeAt, 1, frames - changeAt);
  EXPECT_EQ(-0.5f, out[6645 + (8446 - 6646)]);
}

// A new target takes effect gradually: the first smoothing step of a call
// moves the wet gain a tenth of the way, so with silent loop memory a mix
// change from 0 to 1 scales the dry signal by exactly 0.9 at first.
TEST(ReverbStage, TargetsGlideInTenths) {
  auto stage = MakeReverb(0.7f, 0.4f, 0.0f, 1);
  stage->SetMix(1.0f);
  const std::vector<float> in(46, 0.5f);
  std::vector<float> out(in.size());
  stage->Process(in.data(), out.data(), 1, static_cast<int32_t>(in.size()));
  EXPECT_EQ(static_cast<float>(0.9 * 0.5), out[0]);
  EXPECT_EQ(static_cast<float>(0.9 * 0.5), out[44]);
  EXPECT_EQ(static_cast<float>((1.0 - static_cast<float>(0.9 * 0.1 + 0.1)) * 0.5), out[45]);
}

TEST(ReverbStage, OutputDoesNotDependOnBlockSizes) {
  test::ExpectSplitInvariant([] { return MakeReverb(0.8f, 0.6f, 0.5f); }, 30000);
}

TEST(ReverbStage, OtherChannelCountsLeaveOutputAndStateAlone) {
  test::ExpectOtherChannelCountsIgnored([] { return MakeReverb(0.8f, 0.6f, 0.5f); });
}

TEST(ReverbStage, ProcessAllocatesNothing) {
  test::ExpectProcessAllocatesNothing([] { return MakeReverb(0.8f, 0.6f, 0.5f); });
}

}  // namespace
}  // namespace veltrane
