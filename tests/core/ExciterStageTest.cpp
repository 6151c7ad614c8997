#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stages/ExciterStage.h"
#include "support/AllocationCounter.h"
#include "support/FloatSteps.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace test {
namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kLatency = 512;

std::unique_ptr<ExciterStage> MakeExciter(float excite) {
  auto stage = std::make_unique<ExciterStage>(kRate, 2, 2);
  stage->SetExcite(excite);
  stage->Reset();
  return stage;
}

TEST(ExciterStage, GainTableTellingEntries) {
  ExciterStage stage(kRate, 2, 2);
  const float* t = stage.GainTable();
  struct Entry {
    int32_t index;
    float value;
  };
  const Entry entries[] = {{0, 0.30938226f},   {512, 0.60296387f}, {1023, 3.1309359f},  {1024, 3.1309359f},
                           {1152, 3.3683314f}, {1536, 1.9622581f}, {2046, 0.97621590f}, {2047, 0.97526211f}};
  for (const Entry& e : entries) EXPECT_LE(FloatSteps(e.value, t[e.index]), 1) << e.index << ": " << t[e.index];
  float largest = 0.0f;
  int32_t at = -1;
  for (int32_t i = 0; i < ExciterStage::kTableSize; ++i) {
    ASSERT_GT(t[i], 0.0f) << i;
    if (t[i] > largest) {
      largest = t[i];
      at = i;
    }
  }
  EXPECT_EQ(1152, at);
}

TEST(ExciterStage, CoefficientsAt44100) {
  ExciterStage stage(kRate, 2, 2);
  EXPECT_EQ(-0.69491246f, stage.K1());
  EXPECT_EQ(-0.93723232f, stage.K2());
  EXPECT_EQ(0.70306573f, stage.K3());
  EXPECT_LE(FloatSteps(0.10772480f, stage.GainWeight()), 1) << stage.GainWeight();
  for (int32_t c = 0; c < 2; ++c) {
    EXPECT_LE(FloatSteps(0.22540851f, stage.Normaliser(c).ReleaseNew()), 1) << stage.Normaliser(c).ReleaseNew();
  }
}

TEST(ExciterStage, ExciteSetsDriveAndMix) {
  struct Case {
    float excite;  // < 0: never set, the fresh stage's values
    float drive;
    float mix;
  };
  const Case cases[] = {
      {-1.0f, 1.08f, 0.64516f}, {0.0f, 0.84f, 0.35799f}, {0.5f, 2.12f, 0.22781f}, {1.0f, 3.4f, 0.16706f}};
  for (const Case& c : cases) {
    ExciterStage stage(kRate, 2, 2);
    if (c.excite >= 0.0f) stage.SetExcite(c.excite);
    EXPECT_NEAR(c.drive, stage.DriveTarget(), 1e-6) << c.excite;
    EXPECT_NEAR(c.mix, stage.MixTarget(), 5e-6) << c.excite;
    stage.Reset();
    EXPECT_EQ(stage.DriveTarget(), stage.DriveCurrent());
    EXPECT_EQ(stage.MixTarget(), stage.MixCurrent());
  }
}

// The three values SetExcite stores, worked out by hand from a = 0.8p + 0.2
// held in double: amount = 200a, drive = a * (1 - 0.2f) * 4 + 0.2f, mix =
// 0.5011872 / (amount * 0.01 + 1), each rounded once where it is stored.
// At p = 0 the drive target is the float nearest 0.84 (0.83999997); with a
// rounded to float first it would be 0.84000003. The last three settings are
// among those where a float a moves all three values by one step.
TEST(ExciterStage, ExciteStoresEachValueRoundedOnce) {
  struct Case {
    float excite;
    float drive;
    float amount;
    float mix;
  };
  const Case cases[] = {
      {0.0f, 0.839999974f, 40.0f, 0.357990861f},         {0.5f, 2.11999989f, 120.0f, 0.227812365f},
      {0.6f, 2.37600017f, 136.0f, 0.21236746f},          {1.0f, 3.4000001f, 200.0f, 0.167062402f},
      {0.015f, 0.878400028f, 42.4000015f, 0.351957291f}, {0.081f, 1.04735994f, 52.9599991f, 0.327659011f},
      {0.086f, 1.06016004f, 53.7600021f, 0.325954199f},
  };
  for (const Case& c : cases) {
    ExciterStage stage(kRate, 2, 2);
    stage.SetExcite(c.excite);
    EXPECT_EQ(c.drive, stage.DriveTarget()) << c.excite;
    EXPECT_EQ(c.amount, stage.Amount()) << c.excite;
    EXPECT_EQ(c.mix, stage.MixTarget()) << c.excite;
  }
}

// Without a reset a new setting is approached 1/32 of the way on the first
// frame after the reset and on every 45th frame from there, however the
// frames are split into calls.
TEST(ExciterStage, DriveAndMixGlideEvery45Frames) {
  auto stage = MakeExciter(0.0f);
  stage->SetExcite(1.0f);
  std::vector<float> in(2 * 45, 0.0f), out(in.size());
  float drive = stage->DriveCurrent();
  float mix = stage->MixCurrent();
  auto step = [&] {
    drive = static_cast<float>(0.03125 * stage->DriveTarget() + 0.96875 * drive);
    mix = static_cast<float>(0.03125 * stage->MixTarget() + 0.96875 * mix);
  };
  // Calls of 1, 44, 1, 44, ... frames: a step at the first frame of every
  // other call only.
  for (int32_t n = 0; n < 4; ++n) {
    stage->Process(in.data(), out.data(), 2, 1);
    step();
    EXPECT_EQ(drive, stage->DriveCurrent()) << n;
    EXPECT_EQ(mix, stage->MixCurrent()) << n;
    stage->Process(in.data(), out.data(), 2, 44);
    EXPECT_EQ(drive, stage->DriveCurrent()) << n;
  }
  EXPECT_LT(drive, stage->DriveTarget());
}

// Nothing comes out for 512 frames; then the impulse arrives through the
// low band's delay.
TEST(ExciterStage, ImpulseArrivesAfter512Frames) {
  struct Case {
    int16_t channels;
    int32_t frame;
  };
  const Case cases[] = {{1, 0}, {2, 0}, {1, 1000}, {2, 777}};
  for (const Case& c : cases) {
    auto stage = MakeExciter(0.5f);
    const int32_t frames = 2000;
    std::vector<float> in(static_cast<size_t>(frames * c.channels), 0.0f);
    for (int32_t ch = 0; ch < c.channels; ++ch) in[c.frame * c.channels + ch] = 0.5f;
    const std::vector<float> out = RunInBlocks(*stage, in, c.channels, {512 / c.channels});
    for (int32_t ch = 0; ch < c.channels; ++ch) {
      for (int32_t f = 0; f < c.frame + kLatency; ++f) ASSERT_EQ(0.0f, out[f * c.channels + ch]) << f;
      EXPECT_NE(0.0f, out[(c.frame + kLatency) * c.channels + ch]) << "channels " << c.channels;
    }
  }
}

// A settled constant leaves as its negative: the low band is inverted, the
// high band carries nothing of it.
TEST(ExciterStage, ConstantInputComesOutInverted) {
  for (float x : {0.25f, -0.6f}) {
    auto stage = MakeExciter(1.0f);
    const std::vector<float> in(2 * 6000, x);
    const std::vector<float> out = RunInBlocks(*stage, in, 2, {512});
    for (size_t i = 2 * 5000; i < out.size(); ++i) ASSERT_NEAR(-x, out[i], 1e-5f) << i;
  }
}

// A quiet tone far above the crossover sits in the middle of the gain curve,
// so it comes out scaled by drive x 3.1309359 x mix (and delayed 512 frames).
TEST(ExciterStage, QuietHighBandGainIsDriveTimesCentreGainTimesMix) {
  struct Case {
    float excite;
    double gain;
  };
  const Case cases[] = {{0.0f, 0.84 * 3.1309359 * 0.5011872053146362 / 1.4},
                        {1.0f, 3.4 * 3.1309359 * 0.5011872053146362 / 3.0}};
  for (const Case& c : cases) {
    auto stage = MakeExciter(c.excite);
    const int32_t frames = 8000;
    std::vector<float> in(frames);
    for (int32_t f = 0; f < frames; ++f)
      in[f] = static_cast<float>(1e-4 * std::sin(2.0 * 3.141592653589793 * f / 4.0 + 0.3));
    const std::vector<float> out = RunInBlocks(*stage, in, 1, {1024});
    double energyIn = 0.0, energyOut = 0.0;
    for (int32_t f = 4000; f < frames; ++f) {
      energyIn += static_cast<double>(in[f - kLatency]) * in[f - kLatency];
      energyOut += static_cast<double>(out[f]) * out[f];
    }
    EXPECT_NEAR(c.gain, std::sqrt(energyOut / energyIn), 0.01 * c.gain) << c.excite;
  }
}

// Once every block of the high band peaks above 1.0 the normaliser takes
// the level out before the shaper and the level restore puts it back, so the
// shaping no longer depends on the level: doubling the input doubles the
// output bit for bit (powers of two scale every float operation exactly).
TEST(ExciterStage, AboveThresholdShapingIsLevelIndependent) {
  for (float amplitude : {4.0f, 1000.0f}) {
    for (int16_t channels : {1, 2}) {
      const std::vector<float> in = Noise(channels * 6000, 31u, amplitude);
      std::vector<float> doubled(in.size());
      for (size_t i = 0; i < in.size(); ++i) doubled[i] = 2.0f * in[i];
      auto a = MakeExciter(0.6f);
      auto b = MakeExciter(0.6f);
      const std::vector<float> out = RunInBlocks(*a, in, channels, {1024 / channels});
      const std::vector<float> outDoubled = RunInBlocks(*b, doubled, channels, {1024 / channels});
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(2.0f * out[i], outDoubled[i]) << amplitude << " channels " << channels << " sample " << i;
      }
    }
  }
}

// Levels far beyond full scale are handled: the normaliser and the outer
// branches of the shaper keep the shaped band bounded.
TEST(ExciterStage, OverScaleInputStaysBounded) {
  for (float amplitude : {4.0f, 1000.0f}) {
    auto stage = MakeExciter(1.0f);
    const std::vector<float> in = Noise(2 * 8000, 8u, amplitude);
    const std::vector<float> out = RunInBlocks(*stage, in, 2, {512});
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 2.0f * amplitude);
    }
  }
}

TEST(ExciterStage, OutputDoesNotDependOnBlockSizes) {
  test::ExpectSplitInvariant([] { return MakeExciter(0.7f); }, 6000);
}

TEST(ExciterStage, OtherChannelCountsLeaveOutputAndStateAlone) {
  test::ExpectOtherChannelCountsIgnored([] { return MakeExciter(0.7f); });
}

TEST(ExciterStage, ProcessAllocatesNothing) {
  test::ExpectProcessAllocatesNothing([] { return MakeExciter(0.7f); });
}

}  // namespace
}  // namespace test
}  // namespace veltrane
