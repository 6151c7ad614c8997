#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Run is Step and Divisor in bulk: bit for bit the same samples, divisors and
// state, for runs that stop short of, at and across block ends (including a
// loud stretch, so the gains change), and for single-frame runs.
TEST(BlockNormaliser, RunMatchesSingleSteps) {
  std::vector<float> in = test::Noise(6000, 9u, 0.5f);
  const std::vector<float> loud = test::Noise(1500, 10u, 40.0f);
  std::copy(loud.begin(), loud.end(), in.begin() + 2000);
  for (const std::vector<int32_t>& pattern : std::vector<std::vector<int32_t>>{{1}, {255, 1, 256}, {512}, {700, 3}}) {
    BlockNormaliser stepped(44100.0f);
    BlockNormaliser run(44100.0f);
    BlockNormaliser::Cursor a = stepped.Begin();
    BlockNormaliser::Cursor b = run.Begin();
    std::vector<float> samples = in;
    std::vector<double> divisors(in.size());
    size_t done = 0;
    for (size_t p = 0; done < in.size(); p = (p + 1) % pattern.size()) {
      const int32_t n = std::min<int32_t>(pattern[p], static_cast<int32_t>(in.size() - done));
      b.Run(samples.data() + done, divisors.data() + done, n);
      for (int32_t i = 0; i < n; ++i, ++done) {
        const float r = a.Step(in[done]);
        ASSERT_EQ(0, std::memcmp(&r, &samples[done], sizeof r)) << pattern[0] << " frame " << done;
        const double d = a.Divisor();
        ASSERT_EQ(0, std::memcmp(&d, &divisors[done], sizeof d)) << pattern[0] << " frame " << done;
      }
    }
    stepped.End(a);
    run.End(b);
    EXPECT_EQ(stepped.GainA(), run.GainA());
    EXPECT_EQ(stepped.GainB(), run.GainB());
    EXPECT_EQ(stepped.EnvelopeA(), run.EnvelopeA());
    EXPECT_EQ(stepped.EnvelopeB(), run.EnvelopeB());
    EXPECT_NE(1.0f, run.GainA()) << "the loud stretch must have moved the gains";
  }
}

// RunPair gives each channel exactly what its own Run gives, for cursors in
// step (the paired runs) and out of step (one Run after the other), across
// block ends and a loud stretch that moves the gains.
TEST(BlockNormaliser, RunPairMatchesRunPerChannel) {
  for (int32_t lead : {0, 3}) {
    std::vector<float> left = test::Noise(5000, 11u, 0.5f);
    std::vector<float> right = test::Noise(5000, 12u, 0.5f);
    const std::vector<float> loud = test::Noise(900, 13u, 30.0f);
    std::copy(loud.begin(), loud.end(), right.begin() + 1500);
    BlockNormaliser single[2] = {BlockNormaliser(44100.0f), BlockNormaliser(44100.0f)};
    BlockNormaliser paired[2] = {BlockNormaliser(44100.0f), BlockNormaliser(44100.0f)};
    BlockNormaliser::Cursor s0 = single[0].Begin(), s1 = single[1].Begin();
    BlockNormaliser::Cursor p0 = paired[0].Begin(), p1 = paired[1].Begin();
    for (int32_t i = 0; i < lead; ++i) {
      s0.Step(0.25f);
      p0.Step(0.25f);
    }
    std::vector<float> sl = left, sr = right, pl(left.size()), pr(left.size()), frames;
    std::vector<double> sdl(left.size()), sdr(left.size()), pdl(left.size()), pdr(left.size());
    std::vector<double> frameDivisors(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
      frames.push_back(left[i]);
      frames.push_back(right[i]);
    }
    for (int32_t done = 0, call = 0; done < 5000; ++call) {
      const int32_t n = std::min(5000 - done, call % 2 == 0 ? 700 : 129);
      s0.Run(&sl[done], &sdl[done], n);
      s1.Run(&sr[done], &sdr[done], n);
      BlockNormaliser::RunPair(p0, p1, &frames[2 * done], &frameDivisors[2 * done], n);
      done += n;
    }
    for (size_t i = 0; i < left.size(); ++i) {
      pl[i] = frames[2 * i];
      pr[i] = frames[2 * i + 1];
      pdl[i] = frameDivisors[2 * i];
      pdr[i] = frameDivisors[2 * i + 1];
    }
    EXPECT_TRUE(test::BitIdentical(sl, pl)) << "lead " << lead;
    EXPECT_TRUE(test::BitIdentical(sr, pr)) << "lead " << lead;
    EXPECT_EQ(0, std::memcmp(sdl.data(), pdl.data(), sdl.size() * sizeof(double))) << "lead " << lead;
    EXPECT_EQ(0, std::memcmp(sdr.data(), pdr.data(), sdr.size() * sizeof(double))) << "lead " << lead;
    single[1].End(s1);
    paired[1].End(p1);
    EXPECT_EQ(single[1].GainA(), paired[1].GainA());
    EXPECT_NE(1.0f, paired[1].GainA()) << "the loud stretch must have moved the gains";
  }
}

}  // namespace
}  // namespace veltrane
