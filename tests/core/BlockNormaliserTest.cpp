#include <gtest/gtest.h>

#include <vector>

#include "stages/BlockNormaliser.h"
#include "support/StageHarness.h"

namespace veltrane {
namespace {

constexpr int32_t kBlock = BlockNormaliser::kBlockFrames;

std::vector<float> Feed(BlockNormaliser& normaliser, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  BlockNormaliser::Cursor cursor = normaliser.Begin();
  for (size_t i = 0; i < in.size(); ++i) out[i] = cursor.Step(in[i]);
  normaliser.End(cursor);
  return out;
}

TEST(BlockNormaliser, ReleaseWeightsAt44100) {
  BlockNormaliser normaliser(44100.0f);
  EXPECT_LE(test::FloatSteps(0.22540851f, normaliser.ReleaseNew()), 1) << normaliser.ReleaseNew();
  EXPECT_EQ(static_cast<float>(1.0 - normaliser.ReleaseNew()), normaliser.ReleaseOld());
}

// With every block peak at or below 1.0 the gains stay 1 and the read-out is
// the input of 512 frames earlier: from frame 768 on both blocks carry it,
// in frames 512..767 only block A, along the rising half of its window (the
// first half block of B is never read).
TEST(BlockNormaliser, ActsAsA512FrameDelayBelowThreshold) {
  BlockNormaliser normaliser(44100.0f);
  const std::vector<float> in = test::Noise(6000, 21u, 1.0f);
  const std::vector<float> out = Feed(normaliser, in);
  for (int32_t t = 0; t < kBlock; ++t) ASSERT_EQ(0.0f, out[t]) << t;
  for (int32_t t = kBlock; t < kBlock + kBlock / 2; ++t) {
    ASSERT_LE(std::fabs(out[t]), std::fabs(in[t - kBlock]) * 1.000001f) << t;
  }
  for (int32_t t = kBlock + kBlock / 2; t < static_cast<int32_t>(in.size()); ++t) {
    ASSERT_NEAR(in[t - kBlock], out[t], 3e-7f) << t;
  }
  EXPECT_EQ(1.0f, normaliser.GainA());
  EXPECT_EQ(1.0f, normaliser.GainB());
}

// A block peaking at 2.0 jumps the envelope to 2.0 and gets gain 0.5; the
// next block of the same buffer, peaking lower at p, releases the envelope
// to old x 2.0 + new x p.
TEST(BlockNormaliser, EnvelopeAttacksAtOnceAndReleasesPerBlock) {
  BlockNormaliser normaliser(44100.0f);
  std::vector<float> in(2 * kBlock, 0.0f);
  in[100] = -2.0f;  // block A 0..511
  in[700] = 1.5f;   // block A 512..1023
  Feed(normaliser, std::vector<float>(in.begin(), in.begin() + kBlock));
  EXPECT_EQ(2.0f, normaliser.EnvelopeA());
  EXPECT_EQ(0.5f, normaliser.GainA());
  Feed(normaliser, std::vector<float>(in.begin() + kBlock, in.end()));
  const float envelope = static_cast<float>(static_cast<double>(normaliser.ReleaseOld()) * 2.0 +
                                            static_cast<double>(normaliser.ReleaseNew()) * 1.5);
  EXPECT_EQ(envelope, normaliser.EnvelopeA());
  EXPECT_NEAR(1.0 / (0.77459149 * 2.0 + 0.22540851 * 1.5), normaliser.GainA(), 1e-6);
}

// Loud blocks come out with their peaks at the threshold of 1.0 or below,
// whatever the input level; the divisor is the gain the read-out carried.
TEST(BlockNormaliser, ReadOutStaysUnderThresholdAndDivisorRestoresLevel) {
  for (float amplitude : {1.5f, 10.0f, 1000.0f}) {
    BlockNormaliser normaliser(48000.0f);
    const std::vector<float> in = test::Noise(8000, 4u, amplitude);
    BlockNormaliser::Cursor cursor = normaliser.Begin();
    for (int32_t t = 0; t < static_cast<int32_t>(in.size()); ++t) {
      const float r = cursor.Step(in[t]);
      ASSERT_LE(std::fabs(r), 1.0f + 1e-6f) << amplitude << " " << t;
      if (t >= kBlock + kBlock / 2) {
        // The divisor's windows run one frame ahead, so the restore is close,
        // not exact.
        ASSERT_NEAR(in[t - kBlock], r / cursor.Divisor(), 0.02 * amplitude) << amplitude << " " << t;
      }
    }
  }
}

}  // namespace
}  // namespace veltrane
