#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "stages/StereoWidener.h"
#include "support/AllocationCounter.h"
#include "support/FloatSteps.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace test {
namespace {

constexpr int32_t kRate = 44100;

// Interleaves a left and a right signal.
std::vector<float> Stereo(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out(2 * left.size());
  // The left length sets the frame count, so right must hold at least as many samples.
  for (size_t i = 0; i < left.size(); ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

std::vector<float> RunWhole(StereoWidener& stage, const std::vector<float>& in, int16_t channels) {
  // One block holds the whole input: 12000 samples on 2 channels make a single call of 6000
  // frames. The stage's state carries over, so a second call continues the stream.
  return test::RunInBlocks(stage, in, channels, {static_cast<int32_t>(in.size()) / channels});
}

// Magnitude of the side highpass y = 2 (a x - b y2 + g y1 + a x2 - 2a x1);
// the factor 2 applies to the feedback terms as well.
double HighpassMagnitude(const StereoWidener& s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const double a = s.Alpha();
  // Moving the feedback terms to the left gives y (1 - 2g z1 + 2b z2) = 2a (1 - 2 z1 + z2) x, and
  // this is the ratio y / x. At half the sample rate z1 is -1 and z2 is 1; with the 44100 Hz
  // values that is 8a = 3.99476 over 1 + 1.99738 + 0.99738 = 3.99476, a gain of one.
  return std::abs(2.0 * a * (1.0 - 2.0 * z1 + z2) /
                  (1.0 - 2.0 * static_cast<double>(s.Gamma()) * z1 + 2.0 * static_cast<double>(s.Beta()) * z2));
}

TEST(StereoWidener, DesignValuesAt44100Hz) {
  const StereoWidener stage(kRate, 2, 2);
  EXPECT_EQ(stage.Length(), 4410);
  EXPECT_LE(FloatSteps(stage.Delay(), 436.59f), 1);
  EXPECT_LE(FloatSteps(stage.Alpha(), 0.49934557f), 1);
  EXPECT_LE(FloatSteps(stage.Beta(), 0.49869201f), 1);
  EXPECT_LE(FloatSteps(stage.Gamma(), 0.99869031f), 1);
  EXPECT_LE(FloatSteps(stage.Amount(), 0.9f), 1);  // until the first SetWidth
}

// The side highpass is -3 dB at 13 Hz, or at the lowest corner the rate
// allows once 13 Hz falls below it (rates above about 57.3 kHz).
TEST(StereoWidener, SideHighpassCorner) {
  struct Case {
    int32_t rate;
    double corner;
  };
  // The corner changes over where 0.00022675 * rate reaches 13, so 96000 Hz gets 21.77 Hz and
  // 192000 Hz gets 43.54 Hz.
  for (const Case& k : {Case{8000, 13.0}, Case{44100, 13.0}, Case{48000, 13.0}, Case{96000, 96000 * 0.00022675},
                        Case{192000, 192000 * 0.00022675}}) {
    const StereoWidener stage(k.rate, 2, 2);
    const double pi = 3.141592653589793;
    EXPECT_NEAR(HighpassMagnitude(stage, 2.0 * pi * k.corner / k.rate), std::sqrt(0.5), 2e-4) << k.rate;
    EXPECT_NEAR(HighpassMagnitude(stage, pi), 1.0, 1e-5) << k.rate;
    // A second-order highpass falls with the square of frequency: 1 Hz under a 13 Hz corner leaves
    // about 1/169, or 0.006. Higher corners leave less.
    EXPECT_LT(HighpassMagnitude(stage, 2.0 * pi * 1.0 / k.rate), 0.01) << k.rate;
  }
}

// An impulse on both channels: the side signal is silent for the first D
// frames (D the delay's whole part), starts at frame D and peaks at D or
// D + 1. Every rate gets a 9.9 ms delay in a tenth-of-a-second ring.
TEST(StereoWidener, ImpulseSideArrivesAfterTheDelayAtEveryRate) {
  for (int32_t rate : {8000, 44100, 96000, 192000, 384000}) {
    StereoWidener stage(rate, 4, 2);
    stage.SetWidth(1.0f);
    EXPECT_EQ(stage.Length(), static_cast<int32_t>(rate * 0.1)) << rate;
    EXPECT_NEAR(stage.Delay(), rate * 0.0099, rate * 1e-7) << rate;
    const int32_t whole = static_cast<int32_t>(stage.Delay());

    const int32_t frames = stage.Length() * 3;  // wraps the ring twice
    std::vector<float> left(frames, 0.0f);
    left[0] = 1.0f;
    const std::vector<float> out = RunWhole(stage, Stereo(left, left), 2);

    int32_t first = -1, loudest = 0;
    double loudestSide = 0.0;
    // Frame 0 is left out because it carries the impulse itself, equal on both channels. From
    // frame 1 the input is zero, so the output is the added side alone and must be exactly
    // opposite left and right.
    for (int32_t i = 1; i < frames; ++i) {
      const double side = out[2 * i];
      EXPECT_EQ(out[2 * i + 1], -out[2 * i]) << rate << " Hz, frame " << i;
      if (side != 0.0 && first < 0) first = i;
      if (std::fabs(side) > loudestSide) {
        loudestSide = std::fabs(side);
        loudest = i;
      }
    }
    EXPECT_EQ(first, whole) << rate;
    // At 44100 Hz the delay of 436.59 frames lies between frames 436 and 437, so either may be the
    // louder one.
    EXPECT_TRUE(loudest == whole || loudest == whole + 1) << rate << " Hz: loudest at " << loudest;
    // A second image would show if the ring were shorter than it claims.
    for (int32_t i = whole + rate / 20; i < frames; ++i) ASSERT_LT(std::fabs(out[2 * i]), 1e-3) << rate << " " << i;
  }
}

TEST(StereoWidener, MonoPassesUnchangedAndLeavesTheStereoStateAlone) {
  const std::vector<float> mono = Noise(3000, 4, 0.9f);
  StereoWidener stage(kRate, 2, 1);
  EXPECT_TRUE(BitIdentical(RunWhole(stage, mono, 1), mono));

  // A mono call between two halves of a stereo stream changes nothing.
  const std::vector<float> stereo = Noise(2 * 4000, 5, 0.9f);
  StereoWidener probe(kRate, 2, 2), reference(kRate, 2, 2);
  std::vector<float> a(stereo.size()), b(stereo.size()), scratch(mono.size());
  probe.Process(stereo.data(), a.data(), 2, 2000);
  reference.Process(stereo.data(), b.data(), 2, 2000);
  // The first half left 2000 frames of history, and the second half reads back about 436 of them,
  // so a mono call that touched the ring or the filter would change its bits.
  probe.Process(mono.data(), scratch.data(), 1, 3000);
  // The offset counts samples: 2000 frames of 2 channels.
  probe.Process(stereo.data() + 4000, a.data() + 4000, 2, 2000);
  reference.Process(stereo.data() + 4000, b.data() + 4000, 2, 2000);
  EXPECT_TRUE(BitIdentical(a, b));
}

TEST(StereoWidener, SignalsWithoutASideToAddComeThroughUnchanged) {
  const std::vector<float> noise = Noise(6000, 6, 0.9f);
  std::vector<float> negated(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) negated[i] = -noise[i];
  const std::vector<float> stereoNoise = Stereo(noise, Noise(6000, 7, 0.9f));

  // The width stays at its initial 0.9 here, so the unchanged output comes from L + R being
  // exactly zero, not from a width of zero.
  StereoWidener pureSide(kRate, 2, 2);  // L = -R has no mid
  EXPECT_TRUE(BitIdentical(RunWhole(pureSide, Stereo(noise, negated), 2), Stereo(noise, negated)));

  StereoWidener noAmount(kRate, 2, 2);
  noAmount.SetWidth(0.0f);
  EXPECT_TRUE(BitIdentical(RunWhole(noAmount, stereoNoise, 2), stereoNoise));
}

TEST(StereoWidener, CentredSignalGainsAnOutOfPhaseDelayedComponent) {
  const std::vector<float> noise = Noise(6000, 8, 0.5f);
  StereoWidener stage(kRate, 2, 2);
  stage.SetWidth(0.5f);
  const std::vector<float> out = RunWhole(stage, Stereo(noise, noise), 2);
  double sideEnergy = 0.0;
  for (size_t i = 0; i < noise.size(); ++i) {
    const double addedLeft = static_cast<double>(out[2 * i]) - noise[i];
    const double addedRight = static_cast<double>(out[2 * i + 1]) - noise[i];
    // Left and right are each rounded after adding opposite amounts to the same sample, so the two
    // differences may disagree in the last bits.
    ASSERT_NEAR(addedLeft, -addedRight, 1e-7) << i;
    // Nothing has come out of the delay before frame 436, so these frames must match exactly,
    // without tolerance.
    if (i < 436) {
      ASSERT_EQ(addedLeft, 0.0) << i;
    }
    sideEnergy += addedLeft * addedLeft;
  }
  // A stage that added nothing would pass the checks in the loop; this one demands a real side
  // signal.
  EXPECT_GT(sideEnergy, 1.0);
}

TEST(StereoWidener, DcMakesNoSideOnceSettled) {
  const int32_t frames = 2 * kRate;
  const std::vector<float> dc(frames, 0.5f);
  StereoWidener stage(kRate, 2, 2);
  stage.SetWidth(1.0f);
  const std::vector<float> out = RunWhole(stage, Stereo(dc, dc), 2);
  // The highpass has a gain of zero at DC, but the step at frame 0 first has to pass the delay and
  // die away, so only the last 1000 of two seconds are checked.
  for (int32_t i = frames - 1000; i < frames; ++i) ASSERT_NEAR(out[2 * i], 0.5f, 1e-6) << i;
}

TEST(StereoWidener, OutputDoesNotDependOnBlockSizes) {
  const int32_t frames = 12000;  // more than two trips round the ring
  const std::vector<float> in = Noise(2 * frames, 31, 0.8f);
  StereoWidener whole(kRate, 2, 2);
  whole.SetWidth(0.7f);
  const std::vector<float> reference = RunWhole(whole, in, 2);
  for (const std::vector<int32_t>& plan : test::BlockPlans()) {
    // Each plan gets a new stage with the reference's width, since leftover history or another
    // width would change the bits.
    StereoWidener cut(kRate, 2, 2);
    cut.SetWidth(0.7f);
    EXPECT_TRUE(BitIdentical(test::RunInBlocks(cut, in, 2, plan), reference)) << "first block " << plan[0];
  }
}

TEST(StereoWidener, UnsupportedChannelCountChangesNothing) {
  StereoWidener probe(kRate, 2, 2), reference(kRate, 2, 2);
  test::ExpectUnsupportedChannelsIgnored(probe, reference, Noise(2 * 3000, 9, 0.8f), 2);
  float sample = 0.0f;
  // With zero frames one sample is buffer enough, and the channel count of the call is still
  // recorded.
  probe.Process(&sample, &sample, 4, 0);
  EXPECT_EQ(probe.Channels(), 4);
}

TEST(StereoWidener, ResetClearsHistory) {
  const std::vector<float> in = Noise(2 * 3000, 12, 0.8f);
  StereoWidener used(kRate, 2, 2);
  // Fills the ring and the filter with noise history, so that Reset has something to clear.
  RunWhole(used, in, 2);
  used.Reset();
  StereoWidener fresh(kRate, 2, 2);
  EXPECT_TRUE(BitIdentical(RunWhole(used, in, 2), RunWhole(fresh, in, 2)));
}

TEST(StereoWidener, ProcessAllocatesNothing) {
  StereoWidener stage(kRate, 2, 2);
  ExpectRunsAllocateNothing(stage, 0.9f);
}

TEST(StereoWidener, TinyRatesStillWork) {
  // A tenth of a second truncates to 0 frames at rates 1, 5 and 9, where the ring must still hold
  // one frame; 10 gives 1 and 50 gives 5.
  for (int32_t rate : {1, 5, 9, 10, 50}) {
    StereoWidener stage(rate, 2, 2);
    EXPECT_GE(stage.Length(), 1) << rate;
    const std::vector<float> in = Noise(2 * 100, 3, 0.5f);
    const std::vector<float> out = RunWhole(stage, in, 2);
    for (float v : out) ASSERT_FALSE(std::isnan(v)) << rate;
  }
}

}  // namespace
}  // namespace test
}  // namespace veltrane
