/*
 * Drives an equaliser band with noise and sine input and checks its measured gain, its smoothing
 * schedule and that its output stays the same however the work is divided. Setters move only the
 * target coefficients; the running ones follow while samples are processed, unless a reset makes
 * them start at the setting. Tests therefore begin from a reset band and call a setter afterwards
 * when they want a glide. Several of them bring two bands to the same state, send the same samples
 * down different paths and compare the results bit for bit, so a change that merely reorders the
 * arithmetic can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stages/EqBand.h"
#include "support/AllocationCounter.h"
#include "support/FloatSteps.h"
#include "support/StageHarness.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

using test::BitIdentical;
using test::Noise;

constexpr int32_t kRate = 44100;

// The band as the engine leaves it after start-up: q 1, then the frequency
// and gain, then a reset so the coefficients start at the setting.
EqBand SettledBand(int32_t rate, float frequency, float gainDb) {
  EqBand band(rate, 4, 2);
  band.SetQ(1.0f);
  band.SetFrequency(frequency);
  band.SetGain(gainDb);
  // The reset has to follow the setters. It also fixes the start of the 45-frame step schedule,
  // which the exact step counts in the glide test depend on.
  band.Reset();
  return band;
}

// Root mean square of the samples from index from to the end, summed in double so that long runs
// lose little precision. from must be below the size, since an empty range would divide zero by
// zero.
double Rms(const std::vector<float>& v, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}

TEST(EqBand, ZeroDbIsTransparentOnceSettled) {
  const std::vector<float> in = Noise(2 * 20000, 7, 0.9f);
  std::vector<float> out(in.size());

  // A fresh band (no settings given) and one gliding back from +10 dB.
  EqBand fresh(kRate, 2, 2);
  // The reset inside the helper puts this band fully at +10 dB, so the 0 dB set next is reached
  // only by gliding.
  EqBand returning = SettledBand(kRate, 400.0f, 10.0f);
  returning.SetGain(0.0f);
  std::vector<float> scratch(in.size());
  // Two seconds: about 1960 smoothing steps, far past the last bit of the
  // coefficients' distance to their targets.
  for (int32_t pass = 0; pass < 4; ++pass) returning.Process(in.data(), scratch.data(), 2, 20000);

  for (EqBand* band : {&fresh, &returning}) {
    band->Process(in.data(), out.data(), 2, 20000);
    int64_t worst = 0;
    // The distance is counted in neighbouring float values, so the limit of 1 allows a rounding
    // difference in the last bit and nothing more, whatever the size of the sample.
    for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, test::FloatSteps(out[i], in[i]));
    EXPECT_LE(worst, 1) << (band == &fresh ? "fresh band" : "band returning from +10 dB");
  }
}

TEST(EqBand, GainAtCentreMeasuresTheSetting) {
  struct Case {
    int32_t rate;
    float frequency;
    float gainDb;
  };
  for (const Case& k : {Case{44100, 400.0f, 10.0f}, Case{44100, 400.0f, -10.0f}, Case{44100, 1000.0f, 10.0f},
                        Case{48000, 1000.0f, -4.0f}, Case{96000, 400.0f, 10.0f}}) {
    EqBand band = SettledBand(k.rate, k.frequency, k.gainDb);
    const int32_t frames = k.rate;  // one second; the first half is left for the transient
    const std::vector<float> in = test::Sine(frames, 1, k.frequency, k.rate, 0.25);
    std::vector<float> out(in.size());
    band.Process(in.data(), out.data(), 1, frames);
    // Taking a ratio cancels the sine's amplitude; +10 dB needs an RMS ratio of about 3.162. The
    // measured half second holds whole cycles in every case, for example 200 at 400 Hz, so no
    // partial cycle skews the result.
    const double measured = 20.0 * std::log10(Rms(out, frames / 2) / Rms(in, frames / 2));
    EXPECT_NEAR(measured, k.gainDb, 0.01) << k.rate << " Hz, " << k.frequency << " Hz centre";
  }
}

TEST(EqBand, FrequencyAboveNyquistActsAsNyquist) {
  const std::vector<float> in = Noise(2 * 3000, 11, 0.5f);
  EqBand above = SettledBand(kRate, 30000.0f, 6.0f);
  // 22050 is exactly half of kRate. If the rate changes, this value must change with it.
  EqBand at = SettledBand(kRate, 22050.0f, 6.0f);
  std::vector<float> outAbove(in.size()), outAt(in.size());
  above.Process(in.data(), outAbove.data(), 2, 3000);
  at.Process(in.data(), outAt.data(), 2, 3000);
  EXPECT_TRUE(BitIdentical(outAbove, outAt));
}

// A new gain reaches the running coefficients one 1/32 step at a time: a step
// on the first frame after a reset and then on every 45th frame.
TEST(EqBand, NewGainGlidesInStepsEvery45Frames) {
  struct Case {
    int32_t frames;
    int32_t steps;
  };
  // The step count is the frame count divided by 45, rounded up: 45 frames give 1 step, 46 give 2,
  // and 6660 give exactly 148.
  for (const Case& k : {Case{1, 1}, Case{45, 1}, Case{46, 2}, Case{90, 2}, Case{91, 3}, Case{6660, 148}}) {
    EqBand band = SettledBand(kRate, 400.0f, 0.0f);
    const BiquadCore::Coefficients start = band.Core().Current();
    band.SetGain(10.0f);
    // Read after the setter, because that call is what moves the target; start was copied before
    // it.
    const BiquadCore::Coefficients target = band.Core().Target();
    EXPECT_EQ(band.Core().Current().b0, start.b0) << "a setter must not touch the running coefficients";

    BiquadCore::Coefficients expected = start;
    // Replays the glide by hand with weights 1/32 and 31/32. Both are exact in binary, so the
    // comparison below can demand equality instead of a tolerance.
    for (int32_t s = 0; s < k.steps; ++s) BiquadCore::Step(expected, target, 0.03125, 0.96875);

    const std::vector<float> in = Noise(k.frames, 3, 0.5f);
    std::vector<float> out(in.size());
    band.Process(in.data(), out.data(), 1, k.frames);
    EXPECT_EQ(band.Core().Current().b0, expected.b0) << k.frames << " frames";
    EXPECT_EQ(band.Core().Current().a2, expected.a2) << k.frames << " frames";
    // Each step keeps 31/32 of the remaining distance, and 0.96875 to the power 148 is about
    // 0.0091, just under the 1 percent allowed.
    if (k.steps == 148) {
      EXPECT_LT(std::fabs(band.Core().Current().b0 - target.b0), 0.01 * std::fabs(start.b0 - target.b0));
    }
  }
}

TEST(EqBand, StereoChannelsNeverMix) {
  const int32_t frames = 4000;
  const std::vector<float> mono = Noise(frames, 5, 0.8f);
  std::vector<float> stereo(2 * frames, 0.0f);
  // Only the left channel carries signal, so anything non-zero on the right must have leaked
  // across.
  for (int32_t i = 0; i < frames; ++i) stereo[2 * i] = mono[i];

  EqBand stereoBand = SettledBand(kRate, 400.0f, 10.0f);
  EqBand monoBand = SettledBand(kRate, 400.0f, 10.0f);
  std::vector<float> stereoOut(stereo.size()), monoOut(mono.size());
  stereoBand.Process(stereo.data(), stereoOut.data(), 2, frames);
  monoBand.Process(mono.data(), monoOut.data(), 1, frames);

  std::vector<float> left(frames), right(frames);
  for (int32_t i = 0; i < frames; ++i) {
    left[i] = stereoOut[2 * i];
    right[i] = stereoOut[2 * i + 1];
  }
  EXPECT_TRUE(BitIdentical(left, monoOut));
  EXPECT_TRUE(BitIdentical(right, std::vector<float>(frames, 0.0f)));
  // The filter's stored history must be exactly zero too, which catches a leak that has not
  // reached the output.
  EXPECT_EQ(stereoBand.Core().ChannelHistory(1).y1, 0.0);
}

TEST(EqBand, OutputDoesNotDependOnBlockSizes) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    const std::vector<float> in = Noise(channels * 6000, 21, 0.7f);
    EqBand whole = SettledBand(kRate, 400.0f, -3.0f);
    // 6000 frames take 134 steps, which still leaves about 1.4 percent of the distance to go at
    // the end.
    whole.SetGain(9.0f);  // glide in progress throughout
    std::vector<float> reference(in.size());
    whole.Process(in.data(), reference.data(), channels, 6000);
    for (const std::vector<int32_t>& plan : test::BlockPlans()) {
      // Each plan needs a new band, since history and coefficients carry over from one call to the
      // next.
      EqBand cut = SettledBand(kRate, 400.0f, -3.0f);
      cut.SetGain(9.0f);
      EXPECT_TRUE(BitIdentical(test::RunInBlocks(cut, in, channels, plan), reference))
          << channels << " channels, first block " << plan[0];
    }
  }
}

// A pair run in one loop gives what the two bands give one after the other,
// bit for bit, in place, with both bands gliding to new settings at
// different times (so their countdowns and coefficients differ), and leaves
// both bands where single runs would.
TEST(EqBand, PairMatchesTheBandsInSeries) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    const std::vector<float> in = Noise(channels * 5000, 23, 0.8f);
    EqBand low = SettledBand(kRate, 400.0f, 4.0f);
    EqBand high = SettledBand(kRate, 1000.0f, -6.0f);
    EqBand pairLow = SettledBand(kRate, 400.0f, 4.0f);
    EqBand pairHigh = SettledBand(kRate, 1000.0f, -6.0f);
    std::vector<float> between(in.size());
    std::vector<float> series(in.size());
    std::vector<float> pair = in;
    int32_t done = 0;
    // The running totals are 1, 101, 614, 621, 2121 and 5000. The gain changes below compare
    // against 614 and 621 exactly, so other sizes here could skip them without failing the test.
    for (int32_t frames : {1, 100, 513, 7, 1500, 2879}) {
      if (done == 614) {
        low.SetGain(-8.0f);
        pairLow.SetGain(-8.0f);
      }
      if (done == 621) {
        high.SetGain(9.0f);
        pairHigh.SetGain(9.0f);
      }
      const size_t at = static_cast<size_t>(done) * channels;
      low.Process(in.data() + at, between.data() + at, channels, frames);
      high.Process(between.data() + at, series.data() + at, channels, frames);
      // Input and output are the same buffer, so each sample must be read before it is
      // overwritten.
      EqBand::ProcessPair(pairLow, pairHigh, pair.data() + at, pair.data() + at, channels, frames);
      done += frames;
    }
    ASSERT_EQ(5000, done);
    EXPECT_TRUE(BitIdentical(pair, series)) << channels << " channels";
    for (int32_t c = 0; c < channels; ++c) {
      EXPECT_EQ(low.Core().ChannelHistory(c).y1, pairLow.Core().ChannelHistory(c).y1);
      EXPECT_EQ(high.Core().ChannelHistory(c).y1, pairHigh.Core().ChannelHistory(c).y1);
    }
    EXPECT_EQ(low.Core().Current().b0, pairLow.Core().Current().b0);
    EXPECT_EQ(high.Core().Current().a1, pairHigh.Core().Current().a1);
  }
}

TEST(EqBand, UnsupportedChannelCountChangesNothing) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    EqBand probe = SettledBand(kRate, 400.0f, 0.0f);
    EqBand reference = SettledBand(kRate, 400.0f, 0.0f);
    // Both bands get the same pending glide, so any difference between them comes from how they
    // are called.
    probe.SetGain(10.0f);  // so a stray smoothing step would show
    reference.SetGain(10.0f);
    test::ExpectUnsupportedChannelsIgnored(probe, reference, Noise(channels * 2000, 9, 0.5f), channels);
  }
}

TEST(EqBand, EveryCallRecordsTheChannelCount) {
  EqBand band(kRate, 2, 1);
  float sample = 0.5f;
  float out = 7.0f;
  // Zero frames touch no samples, which is why single floats suffice as buffers for two channels;
  // the count is recorded all the same.
  band.Process(&sample, &out, 2, 0);
  EXPECT_EQ(band.Channels(), 2);
  EXPECT_EQ(out, 7.0f);
  // Five channels are unsupported, so the call must leave the output alone even with a frame to
  // process. The 7 in out would reveal a write.
  band.Process(&sample, &out, 5, 1);
  EXPECT_EQ(band.Channels(), 5);
  EXPECT_EQ(out, 7.0f);
}

TEST(EqBand, ProcessAllocatesNothing) {
  EqBand band = SettledBand(kRate, 400.0f, 0.0f);
  // Leaves a glide pending, so the smoothing steps run during the allocation check as well.
  band.SetGain(10.0f);
  test::ExpectRunsAllocateNothing(band, 0.5f);
}

}  // namespace
}  // namespace veltrane
