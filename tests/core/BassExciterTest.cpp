#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "stages/BassExciter.h"
#include "stages/ShaperCurve.h"
#include "support/AllocationCounter.h"
#include "support/BiquadResponse.h"
#include "support/FloatSteps.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace test {
namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kLatency = 512;

TEST(BassExciter, DesignValuesAt44100Hz) {
  const BassExciter stage(kRate, 2, 2);
  EXPECT_LE(FloatSteps(stage.CrossoverTarget().c1, -0.97885376f), 1);
  EXPECT_LE(FloatSteps(stage.CrossoverTarget().c2, -0.99977165f), 1);
  EXPECT_LE(FloatSteps(stage.CrossoverTarget().c3, 0.97885615f), 1);
  EXPECT_EQ(stage.CrossoverCurrent().c1, stage.CrossoverTarget().c1);
  EXPECT_LE(FloatSteps(static_cast<float>(stage.ReleaseWeight()), 0.09712196f), 1);
  EXPECT_LE(FloatSteps(stage.Threshold(), 0.56234133f), 1);
  EXPECT_LE(FloatSteps(1.0f / stage.Threshold(), 1.7782794f), 1);
  // The release spans 2.2 time constants over a quarter second at any rate.
  for (int32_t rate : {8000, 48000, 96000}) {
    const BassExciter other(rate, 2, 2);
    const double blocksPerQuarterSecond = 0.25 * rate / 512.0;
    EXPECT_NEAR(std::pow(1.0 - other.ReleaseWeight(), blocksPerQuarterSecond), std::exp(-2.2), 1e-12) << rate;
  }
}

TEST(BassExciter, DriveFollowsTheControlFromFullDriveByOneThirtySecondSteps) {
  BassExciter stage(kRate, 2, 2);
  EXPECT_EQ(stage.DriveTarget(), 1.0f);
  EXPECT_EQ(stage.DriveCurrent(), 1.0f);
  struct Case {
    float control;
    float target;
  };
  for (const Case& k : {Case{0.0f, 0.2f}, Case{1.0f, 1.0f}, Case{0.5f, 0.6f}}) {
    stage.SetDrive(k.control);
    EXPECT_LE(FloatSteps(stage.DriveTarget(), k.target), 1) << k.control;
  }
  stage.SetDrive(0.0f);
  stage.Reset();  // a reset snaps the drive to the target
  EXPECT_EQ(stage.DriveCurrent(), 0.2f);

  BassExciter gliding(kRate, 2, 1);
  gliding.SetDrive(0.0f);
  std::vector<float> in(100, 0.0f), out(100);
  gliding.Process(in.data(), out.data(), 1, 1);  // first frame after a reset: one step
  float expected = static_cast<float>(0.96875 * 1.0 + 0.03125 * static_cast<double>(0.2f));
  EXPECT_EQ(gliding.DriveCurrent(), expected);
  gliding.Process(in.data(), out.data(), 1, 45);  // the next step falls on frame 45
  expected = static_cast<float>(0.96875 * expected + 0.03125 * static_cast<double>(0.2f));
  EXPECT_EQ(gliding.DriveCurrent(), expected);
}

TEST(BassExciter, SilenceStaysExactlySilent) {
  for (float level : {0.0f, 1e-25f}) {
    BassExciter stage(kRate, 2, 2);
    const std::vector<float> in(2 * 3000, level);
    std::vector<float> out(in.size(), 1.0f);
    stage.Process(in.data(), out.data(), 2, 3000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 1e-20f) << i;
    if (level == 0.0f) {
      for (float v : out) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST(BassExciter, ImpulseArrivesAfterExactly512Frames) {
  struct Case {
    int32_t rate;
    int16_t channels;
    int32_t channel;  // which channel carries the impulse
  };
  for (const Case& k : {Case{44100, 1, 0}, Case{44100, 2, 0}, Case{44100, 2, 1}, Case{8000, 2, 0}, Case{96000, 1, 0},
                        Case{192000, 2, 1}}) {
    BassExciter stage(k.rate, 2, k.channels);
    const int32_t frames = 2048;
    std::vector<float> in(static_cast<size_t>(frames * k.channels), 0.0f);
    in[static_cast<size_t>(k.channel)] = 0.5f;
    std::vector<float> out(in.size());
    stage.Process(in.data(), out.data(), k.channels, frames);
    int32_t first = -1;
    for (int32_t i = 0; i < frames && first < 0; ++i) {
      if (out[static_cast<size_t>(i * k.channels + k.channel)] != 0.0f) first = i;
    }
    EXPECT_EQ(first, kLatency) << k.rate << " Hz, " << k.channels << " channels";
    // The other channel hears nothing of it.
    for (int32_t i = 0; k.channels == 2 && i < frames; ++i) {
      ASSERT_EQ(out[static_cast<size_t>(i * 2 + 1 - k.channel)], 0.0f) << i;
    }
  }
}

using test::Magnitude;

double Rms(const std::vector<float>& v, int32_t channels, int32_t channel, int32_t fromFrame) {
  double sum = 0.0;
  const int32_t frames = static_cast<int32_t>(v.size()) / channels;
  for (int32_t i = fromFrame; i < frames; ++i) sum += std::pow(v[static_cast<size_t>(i * channels + channel)], 2);
  return std::sqrt(sum / (frames - fromFrame));
}

// A quiet deep tone: far below the crossover the low band is the input (with
// inverted sign), the curve's centre slope lifts it about 3.13 times, the
// limiter adds its +5 dB and the 40 Hz highpass takes its share.
TEST(BassExciter, QuietBassIsLiftedByCurveSlopeAndFiveDecibels) {
  const float* table = ShaperCurve::Table();
  const double slope = (static_cast<double>(table[1024]) - table[1023]) * ShaperCurve::kScale;
  struct Case {
    float control;  // -1: leave the stage at its initial full drive
    double drive;
  };
  for (const Case& k : {Case{-1.0f, 1.0}, Case{1.0f, 1.0}, Case{0.0f, 0.2}, Case{0.5f, 0.6}}) {
    BassExciter stage(kRate, 2, 1);
    if (k.control >= 0.0f) stage.SetDrive(k.control);
    stage.Reset();
    const double frequency = 20.0;
    const int32_t frames = 3 * kRate;
    const std::vector<float> in = test::Sine(frames, 1, frequency, kRate, 0.01);
    std::vector<float> out(in.size());
    stage.Process(in.data(), out.data(), 1, frames);
    const double highpass = Magnitude(stage.Highpass().Current(), 2.0 * 3.141592653589793 * frequency / kRate);
    const double expected = k.drive * slope / stage.Threshold() * highpass;
    EXPECT_NEAR(Rms(out, 1, 0, kRate) / Rms(in, 1, 0, kRate), expected, 0.01 * expected) << "drive " << k.drive;
  }
}

// Both channels share one limiter: a loud left channel, whose shaped block
// peak reaches the curve's maximum, scales the block to a peak of 1.0, and the
// quiet right channel's shaped bass drops from 1/T to 1/peak with it.
TEST(BassExciter, LoudChannelSetsTheSharedLimiterGain) {
  const int32_t frames = 3 * kRate;
  const std::vector<float> quiet = test::Sine(frames, 1, 20.0, kRate, 0.01);
  const std::vector<float> loud = test::Sine(frames, 1, 100.0, kRate, 0.8);
  for (int32_t quietChannel : {1, 0}) {
    const int32_t loudChannel = 1 - quietChannel;
    std::vector<float> alone(2 * frames, 0.0f), together(2 * frames, 0.0f);
    for (int32_t i = 0; i < frames; ++i) {
      alone[2 * i + quietChannel] = quiet[i];
      together[2 * i + loudChannel] = loud[i];
      together[2 * i + quietChannel] = quiet[i];
    }
    BassExciter a(kRate, 2, 2), b(kRate, 2, 2);
    std::vector<float> outAlone(alone.size()), outTogether(together.size());
    a.Process(alone.data(), outAlone.data(), 2, frames);
    b.Process(together.data(), outTogether.data(), 2, frames);
    const double curveMaximum = ShaperCurve::Table()[1475];
    const double ratio = Rms(outTogether, 2, quietChannel, kRate) / Rms(outAlone, 2, quietChannel, kRate);
    EXPECT_NEAR(ratio, b.Threshold() / curveMaximum, 0.002) << "quiet channel " << quietChannel;
  }
}

// The limiter's make-up 1/T is computed once in single precision: T is
// 10^-0.25 = 0.56234133 as a float, so 1/T = 1.77827942 as a float (the double
// quotient is 1.7782793871). A quiet block's gain is that float; a loud
// block's gain is (1/T) * T / envelope evaluated from the float 1/T and
// rounded once where it is stored. The double 1/T gives another float for
// some of these envelopes, which the count shows the table reaches.
TEST(BassExciter, LimiterGainUsesTheSinglePrecisionMakeup) {
  const double t = BassExciter(kRate, 2, 1).Threshold();
  ASSERT_EQ(0.56234133f, static_cast<float>(t));
  const double makeup = 1.77827942f;
  int32_t loud = 0;
  int32_t tellingCases = 0;
  for (int32_t k = 0; k <= 40; ++k) {
    const double amplitude = 0.05 + 0.02 * k;
    BassExciter stage(kRate, 2, 1);
    const std::vector<float> in = test::Sine(4 * BassExciter::kBlockFrames, 1, 80.0, kRate, amplitude);
    std::vector<float> out(in.size());
    stage.Process(in.data(), out.data(), 1, static_cast<int32_t>(in.size()));
    const double envelope = stage.Envelope1();
    if (envelope > t) {
      ++loud;
      EXPECT_EQ(static_cast<float>(makeup * t / envelope), stage.Gain1()) << amplitude;
      if (static_cast<float>(1.0 / t * t / envelope) != stage.Gain1()) ++tellingCases;
    } else {
      EXPECT_EQ(1.77827942f, stage.Gain1()) << amplitude;
    }
  }
  EXPECT_GT(loud, 0);
  EXPECT_LT(loud, 41);
  EXPECT_GT(tellingCases, 0);
}

TEST(BassExciter, ResetReturnsToTheStateOfANewStage) {
  const std::vector<float> in = Noise(2 * 5000, 17, 0.9f);
  BassExciter used(kRate, 2, 2);
  std::vector<float> out(in.size());
  used.SetDrive(0.3f);
  used.Process(in.data(), out.data(), 2, 5000);
  used.Reset();
  const std::vector<float> again = test::RunInBlocks(used, in, 2, {5000});
  BassExciter fresh(kRate, 2, 2);
  fresh.SetDrive(0.3f);
  fresh.Reset();
  EXPECT_TRUE(BitIdentical(again, test::RunInBlocks(fresh, in, 2, {5000})));
}

TEST(BassExciter, OutputDoesNotDependOnBlockSizes) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    const int32_t frames = 5000;
    // Loud enough to drive the curve into its plateaus and the limiter into
    // both attack and release.
    std::vector<float> in = Noise(channels * frames, 23, 1.5f);
    for (int32_t i = frames / 2 * channels; i < frames * channels; ++i) in[static_cast<size_t>(i)] *= 0.05f;
    BassExciter whole(kRate, 2, channels);
    whole.SetDrive(0.1f);  // drive glides throughout
    const std::vector<float> reference = test::RunInBlocks(whole, in, channels, {frames});
    for (const std::vector<int32_t>& plan : test::BlockPlans()) {
      BassExciter cut(kRate, 2, channels);
      cut.SetDrive(0.1f);
      EXPECT_TRUE(BitIdentical(test::RunInBlocks(cut, in, channels, plan), reference))
          << channels << " channels, first block " << plan[0];
    }
  }
}

TEST(BassExciter, UnsupportedChannelCountChangesNothing) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    BassExciter probe(kRate, 2, channels), reference(kRate, 2, channels);
    probe.SetDrive(0.0f);
    reference.SetDrive(0.0f);
    test::ExpectUnsupportedChannelsIgnored(probe, reference, Noise(channels * 1500, 9, 0.8f), channels);
  }
  BassExciter stage(kRate, 2, 2);
  float sample = 0.0f;
  stage.Process(&sample, &sample, 7, 0);
  EXPECT_EQ(stage.Channels(), 7);
}

TEST(BassExciter, ProcessAllocatesNothing) {
  BassExciter stage(kRate, 2, 2);
  stage.SetDrive(0.4f);
  ExpectRunsAllocateNothing(stage, 0.9f);
}

}  // namespace
}  // namespace test
}  // namespace veltrane
