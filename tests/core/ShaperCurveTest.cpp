/*
 * Pins down the lookup table that shapes the signal and the interpolation that reads it. Selected
 * entries are compared with known figures, the computed range with the polynomial, and the flat
 * ends with the edge entries they repeat. The remaining tests follow an input sample through
 * IndexOf to a fractional index and through Interpolate to an output, covering silence, small
 * signals and indices out of range. All of them read the one table that Table() returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "stages/ShaperCurve.h"
#include "support/FloatSteps.h"

namespace veltrane {
namespace {

using test::FloatSteps;

// One reference point of the curve; the text is used only to name the entry when a check fails.
struct TellingEntry {
  int32_t index;
  float value;
  const char* what;
};

// Figures that characterise the curve: the saturation plateaus, the extrema of
// the wavy negative half, the peak and dip near full scale, and the two
// entries around zero.
const TellingEntry kTellingEntries[] = {
    {0, -0.30923122f, "left plateau"},
    {64, -0.30923122f, "left plateau edge"},
    {65, -0.30923122f, "first computed entry"},
    {238, -0.41318750f, "local minimum"},
    {488, -0.29899493f, "local maximum"},
    {761, -0.41935325f, "deepest minimum"},
    // Printed elsewhere as -/+0.0015287770; the polynomial rounds to these.
    {1023, -0.0015287773f, "just below zero"},
    {1024, 0.0015287773f, "just above zero"},
    {1475, 0.99468780f, "maximum"},
    {1721, 0.92049414f, "dip"},
    {1932, 0.97517556f, "local maximum near the top"},
    {1942, 0.97478586f, "last computed entry"},
    {1943, 0.97478586f, "right plateau edge"},
    {2048, 0.97478586f, "right plateau"},
};

// One float step of slack allows for the last digit of the printed figures; the next test requires
// exact equality with the polynomial instead.
TEST(ShaperCurve, TellingEntriesWithinOneFloatStep) {
  const float* table = ShaperCurve::Table();
  for (const TellingEntry& e : kTellingEntries) {
    EXPECT_LE(FloatSteps(table[e.index], e.value), 1) << e.what << " at " << e.index << ": " << table[e.index];
  }
}

TEST(ShaperCurve, ComputedRangeFollowsPolynomialAndPlateausRepeatTheEdges) {
  const float* table = ShaperCurve::Table();
  for (int32_t i = ShaperCurve::kFirstComputed; i <= ShaperCurve::kLastComputed; ++i) {
    // Maps the index to -1..1, with zero halfway between entries 1023 and 1024. Entry 1475, for
    // instance, stands for 451.5 / 1023.5 = 0.441.
    const double x = (i - 1023.5) / 1023.5;
    ASSERT_EQ(table[i], static_cast<float>(ShaperCurve::Polynomial(x))) << i;
  }
  // Below entry 65 and above entry 1942 the table holds the edge value instead of following the
  // polynomial, so moving either limit also changes the height of its plateau.
  for (int32_t i = 0; i < ShaperCurve::kFirstComputed; ++i) ASSERT_EQ(table[i], table[65]) << i;
  for (int32_t i = ShaperCurve::kLastComputed + 1; i < ShaperCurve::kSize; ++i) ASSERT_EQ(table[i], table[1942]) << i;
}

TEST(ShaperCurve, ExtremaSitWhereTheyShould) {
  const float* table = ShaperCurve::Table();
  struct Extremum {
    int32_t index;
    bool minimum;
  };
  // Comparisons with both neighbours are strict, so an extremum that shifts by a single entry
  // fails even if its value hardly changes.
  for (const Extremum& e : {Extremum{238, true}, Extremum{761, true}, Extremum{488, false}, Extremum{1475, false},
                            Extremum{1721, true}, Extremum{1932, false}}) {
    const float v = table[e.index];
    if (e.minimum) {
      EXPECT_LT(v, table[e.index - 1]) << e.index;
      EXPECT_LT(v, table[e.index + 1]) << e.index;
    } else {
      EXPECT_GT(v, table[e.index - 1]) << e.index;
      EXPECT_GT(v, table[e.index + 1]) << e.index;
    }
  }
  float largest = table[0];
  for (int32_t i = 0; i < ShaperCurve::kSize; ++i) largest = std::fmax(largest, table[i]);
  EXPECT_EQ(largest, table[1475]);
}

// Silence must stay silence: the two entries around the centre are exact
// negatives, so the interpolation at the centre index gives exactly 0.
TEST(ShaperCurve, SilenceMapsToExactZero) {
  const float* table = ShaperCurve::Table();
  EXPECT_EQ(table[1023], -table[1024]);
  EXPECT_EQ(ShaperCurve::IndexOf(0.0f), 1023.5f);
  // Index 1023.5 weights both neighbours by one half, and -0.0015287773 and 0.0015287773 then
  // cancel without a rounding residue.
  EXPECT_EQ(ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(0.0f)), 0.0f);
  // The converter's 1e-25 offset vanishes in the index.
  EXPECT_EQ(ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(1e-25f)), 0.0f);
}

// The figure follows from the two centre entries: they differ by 2 x 0.0015287773, and one unit of
// input spans 1023.5 entries, which gives a slope of about 3.13.
TEST(ShaperCurve, SmallSignalGainIsAboutThreePointOne) {
  const float* table = ShaperCurve::Table();
  const float small = 0.001f;
  const float y = ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(small));
  EXPECT_NEAR(y / small, 3.13, 0.01);
}

TEST(ShaperCurve, InterpolationClampsTheIndex) {
  const float* table = ShaperCurve::Table();
  struct Case {
    float idx;
    float expected;
  };
  // A NaN index must end at entry 0, like one below the range. Converting NaN or infinity to an
  // integer is undefined in C++, so the clamp has to act before the index is converted.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {2046.0f, table[2046]}, {2046.5f, table[2046]}, {1e9f, table[2046]}, {inf, table[2046]},
      {0.0f, table[0]},       {-3.0f, table[0]},      {-inf, table[0]},    {nan, table[0]},
      {1000.0f, table[1000]}, {2045.0f, table[2045]},
  };
  for (const Case& c : cases) EXPECT_EQ(ShaperCurve::Interpolate(table, c.idx), c.expected) << c.idx;
  // Input beyond full scale on either side saturates at the edge entries.
  EXPECT_EQ(ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(0.99902f)), table[2046]);
  // Input -1 lands on the bottom of the table; -7 falls far below it and relies on the clamp.
  EXPECT_EQ(ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(-1.0f)), table[0]);
  EXPECT_EQ(ShaperCurve::Interpolate(table, ShaperCurve::IndexOf(-7.0f)), table[0]);
}

TEST(ShaperCurve, InterpolatesLinearlyBetweenEntries) {
  const float* table = ShaperCurve::Table();
  const float mid = ShaperCurve::Interpolate(table, 1400.25f);
  // A quarter of the way from entry 1400 to 1401, worked out in double and rounded to float once.
  // The exact comparison below depends on Interpolate rounding the same way.
  const double expected = table[1400] + 0.25 * (static_cast<double>(table[1401]) - table[1400]);
  EXPECT_EQ(mid, static_cast<float>(expected));
  // Rules out a lookup that merely drops the fraction of the index.
  EXPECT_NE(mid, table[1400]);
}

TEST(ShaperCurve, OneTableSharedByAllThreads) {
  std::vector<const float*> seen(4, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized meanwhile, so no lock is
  // needed. The index is captured by value because the loop goes on changing it.
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&seen, t] { seen[t] = ShaperCurve::Table(); });
  // Joining makes the threads' writes visible to the loop below; destroying a thread that is still
  // joinable would terminate the program.
  for (std::thread& th : threads) th.join();
  for (const float* p : seen) EXPECT_EQ(p, ShaperCurve::Table());
}

}  // namespace
}  // namespace veltrane
