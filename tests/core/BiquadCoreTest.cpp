#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "stages/BiquadCore.h"
#include "support/BiquadResponse.h"

namespace veltrane {
namespace {

constexpr double kPi = 3.141592653589793;
// 1 / (2 * 0.707): the bass stage's 40 Hz highpass.
constexpr double kHighpassH = 0.7072135785007072;

using test::Magnitude;

BiquadCore Designed(float fs, BiquadCore::Shape shape, double f, double h, double gainDb) {
  BiquadCore core;
  core.SetRate(fs);
  core.Design(shape, f, h, gainDb);
  core.Snap();
  return core;
}

TEST(BiquadCore, HighpassAt40HzBlocksDcAndPassesNyquist) {
  const BiquadCore core = Designed(44100.0f, BiquadCore::Shape::Highpass, 40.0, kHighpassH, 0.0);
  const BiquadCore::Coefficients& c = core.Target();
  EXPECT_EQ(c.b0 + c.b1 + c.b2, 0.0);
  EXPECT_NEAR(Magnitude(c, kPi), 1.0, 1e-12);

  // The same through the recurrence: a constant dies away, the fastest
  // alternation comes through at full level.
  BiquadCore dc = core;
  BiquadCore alternating = core;
  double lastDc = 0.0, lastAlternating = 0.0;
  for (int32_t i = 0; i < 44100; ++i) {
    lastDc = dc.FilterSample(0, 1.0);
    lastAlternating = alternating.FilterSample(0, (i % 2) ? -1.0 : 1.0);
  }
  EXPECT_LT(std::fabs(lastDc), 1e-9);
  EXPECT_NEAR(std::fabs(lastAlternating), 1.0, 1e-9);
}

TEST(BiquadCore, PeakingGainAtCentreIsTheSetGain) {
  struct Case {
    float fs;
    double f;
    double gainDb;
  };
  for (const Case& k : {Case{44100.0f, 400.0, 10.0}, Case{44100.0f, 400.0, -10.0}, Case{44100.0f, 1000.0, 3.5},
                        Case{8000.0f, 1000.0, -6.0}, Case{192000.0f, 400.0, 10.0}}) {
    const BiquadCore core = Designed(k.fs, BiquadCore::Shape::Peaking, k.f, 0.5, k.gainDb);
    const double w = 2.0 * kPi * k.f / k.fs;
    EXPECT_NEAR(20.0 * std::log10(Magnitude(core.Target(), w)), k.gainDb, 1e-5) << k.fs << " Hz, " << k.f;
    // Far from the band the response is flat.
    EXPECT_NEAR(Magnitude(core.Target(), 0.0), 1.0, 1e-9);
  }
}

TEST(BiquadCore, ZeroDbPeakingIsAnIdentity) {
  const BiquadCore core = Designed(44100.0f, BiquadCore::Shape::Peaking, 400.0, 0.5, 0.0);
  const BiquadCore::Coefficients& c = core.Target();
  EXPECT_NEAR(c.b0, 1.0, 1e-15);
  EXPECT_EQ(c.b1, c.a1);
  EXPECT_EQ(c.b2, c.a2);
}

TEST(BiquadCore, FrequencyAboveNyquistIsDesignedAtNyquist) {
  for (BiquadCore::Shape shape : {BiquadCore::Shape::Peaking, BiquadCore::Shape::Highpass}) {
    const BiquadCore above = Designed(44100.0f, shape, 30000.0, 0.5, 6.0);
    const BiquadCore at = Designed(44100.0f, shape, 22050.0, 0.5, 6.0);
    const BiquadCore below = Designed(44100.0f, shape, 22049.0, 0.5, 6.0);
    EXPECT_EQ(above.Target().b0, at.Target().b0);
    EXPECT_EQ(above.Target().b1, at.Target().b1);
    EXPECT_EQ(above.Target().b2, at.Target().b2);
    EXPECT_EQ(above.Target().a1, at.Target().a1);
    EXPECT_EQ(above.Target().a2, at.Target().a2);
    EXPECT_NE(below.Target().a2, at.Target().a2);
  }
}

TEST(BiquadCore, SmoothingStepClosesOneThirtySecondOfTheDistance) {
  BiquadCore core = Designed(44100.0f, BiquadCore::Shape::Peaking, 400.0, 0.5, 0.0);
  const BiquadCore::Coefficients before = core.Current();
  core.Design(BiquadCore::Shape::Peaking, 400.0, 0.5, 10.0);
  EXPECT_EQ(core.Current().b0, before.b0);  // a design alone leaves the running set alone
  core.SmoothingStep(0.03125, 0.96875);
  EXPECT_EQ(core.Current().b0, 0.03125 * core.Target().b0 + 0.96875 * before.b0);
  EXPECT_EQ(core.Current().a2, 0.03125 * core.Target().a2 + 0.96875 * before.a2);
}

TEST(BiquadCore, ChannelsKeepSeparateHistories) {
  BiquadCore core = Designed(44100.0f, BiquadCore::Shape::Highpass, 40.0, kHighpassH, 0.0);
  core.FilterSample(0, 0.75);
  EXPECT_EQ(core.ChannelHistory(0).x1, 0.75);
  EXPECT_EQ(core.ChannelHistory(1).x1, 0.0);
  EXPECT_EQ(core.ChannelHistory(1).y1, 0.0);
  core.Clear();
  EXPECT_EQ(core.ChannelHistory(0).x1, 0.0);
  EXPECT_EQ(core.ChannelHistory(0).y1, 0.0);
}

// A history cleared because it decayed below kDecayedLevel must leave every
// later output as it was. Run the same section from a decayed history and
// from its cleared copy on inputs down to the smallest float: the float
// outputs are the same values throughout, and once an output is anywhere near
// a level a float could carry, the doubles are bit for bit the same. With
// zeros or a constant (inputs that cancel) both stay below any float.
TEST(BiquadCore, ClearingADecayedHistoryChangesNoOutput) {
  struct Section {
    float fs;
    BiquadCore::Shape shape;
    double f;
    double h;
    double gainDb;
  };
  const Section sections[] = {
      {8000.0f, BiquadCore::Shape::Highpass, 40.0, kHighpassH, 0.0},
      {44100.0f, BiquadCore::Shape::Highpass, 40.0, kHighpassH, 0.0},
      {384000.0f, BiquadCore::Shape::Highpass, 40.0, kHighpassH, 0.0},
      {8000.0f, BiquadCore::Shape::Peaking, 1000.0, 0.5, -10.0},
      {44100.0f, BiquadCore::Shape::Peaking, 400.0, 0.5, 10.0},
      {384000.0f, BiquadCore::Shape::Peaking, 400.0, 0.5, -10.0},
  };
  const float tiniest = std::numeric_limits<float>::denorm_min();
  // Input sample i of each kind.
  auto input = [tiniest](int32_t kind, int32_t i) -> float {
    switch (kind) {
      case 0:
        return 0.0f;  // zeros, then
      case 1:
        return static_cast<float>(3.0517578125e-30);  // the offset of silence, a constant
      case 2:
        return (i % 3) ? tiniest : -tiniest;  // the smallest steps a float has
      case 3:
        return i < 100 ? 0.0f : 1e-30f;  // silence, then a quiet step
      default:
        return static_cast<float>(0.3 * std::sin(0.05 * i));  // audio
    }
  };
  const double level = BiquadCore::kDecayedLevel;
  const double decayed[][2] = {{0.99 * level, -0.5 * level}, {-0.3 * level, 0.02 * level}, {1e-300, 1e-300}};
  for (const Section& s : sections) {
    const BiquadCore core = Designed(s.fs, s.shape, s.f, s.h, s.gainDb);
    for (int32_t kind = 0; kind < 5; ++kind) {
      for (const auto& y : decayed) {
        BiquadCore::History kept;
        kept.x1 = kept.x2 = input(kind, 0);
        kept.y1 = y[0];
        kept.y2 = y[1];
        BiquadCore::History cleared = kept;
        BiquadCore::ClearDecayed(cleared);
        ASSERT_EQ(cleared.y1, 0.0);
        ASSERT_EQ(cleared.y2, 0.0);
        ASSERT_EQ(cleared.x1, kept.x1);
        for (int32_t i = 0; i < 4000; ++i) {
          const double x = input(kind, i);
          const double a = BiquadCore::Filter(core.Target(), kept, x);
          const double b = BiquadCore::Filter(core.Target(), cleared, x);
          ASSERT_EQ(static_cast<float>(a), static_cast<float>(b))
              << s.fs << " Hz, input kind " << kind << ", sample " << i;
          if (std::fabs(a) > 1e-60) {
            ASSERT_EQ(a, b) << s.fs << " Hz, input kind " << kind << ", sample " << i;
          }
        }
      }
    }
  }
}

// Only a history whose outputs have both decayed is cleared; one still above
// the level, or one output crossing zero next to a live one, stays.
TEST(BiquadCore, ClearDecayedKeepsALiveHistory) {
  const double level = BiquadCore::kDecayedLevel;
  const double cases[][2] = {{2.0 * level, 0.0}, {0.0, -2.0 * level}, {0.5 * level, 1e-3}, {1e-20, 0.5 * level}};
  for (const auto& y : cases) {
    BiquadCore::History h;
    h.y1 = y[0];
    h.y2 = y[1];
    BiquadCore::ClearDecayed(h);
    EXPECT_EQ(h.y1, y[0]);
    EXPECT_EQ(h.y2, y[1]);
  }
}

}  // namespace
}  // namespace veltrane
