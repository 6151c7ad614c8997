/*
 * Runs tables of setting texts through ParamAssignment and checks both directions, from text to a
 * normalised 0..1 value and back. Parse has three outcomes here: accepted, accepted but clamped
 * with a warning, and refused with an error. FormatValue's text is then fed to ParseValue, which
 * must return the same bits. Every row starts with a fresh ParamAssignment and error string, so no
 * row depends on an earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {
namespace {

// Units map linearly onto 0..1: +5 dB on the -10..+10 range is (5 + 10) / 20 = 0.75, and 6 dB on
// 0..20 is 0.3. A switch is range-checked before it is read as on or off, so 0.3 turns on
// silently, while -1 is clamped to 0, which is off, and warns.
TEST(ParamAssignment, AcceptedSettings) {
  struct Case {
    const char* text;
    int32_t field;
    float value;
    bool warns;  // clamped into range
  } cases[] = {
      // The normalised value, as scripts have always written it.
      {"bass=0.25", kBass, 0.25f, false},
      {"volumeRight=1", kVolumeRight, 1.0f, false},
      {"limit=1.5", kLimit, 1.0f, true},  // clamped, not refused
      {"excite=-3", kExcite, 0.0f, true},
      {"stereo=1e300", kStereo, 1.0f, true},
      {"reserved20=0.125", kReserved20, 0.125f, false},  // hidden, still accepted
      // Switches: words, 1/0, any other number non-zero is on.
      {"eqOn=off", kEqOn, 0.0f, false},
      {"bypass=on", kBypass, 1.0f, false},
      {"limitOn=0.3", kLimitOn, 1.0f, false},
      {"link=0", kLink, 0.0f, false},
      {"reverbOn=1", kReverbOn, 1.0f, false},
      {"stereoOn=-1", kStereoOn, 0.0f, true},
      // In the unit, with the unit written: the same float a host computes.
      {"bass=60%", kBass, 60.0f / 100.0f, false},
      {"bass=60 %", kBass, 60.0f / 100.0f, false},
      {"eqLow=+5dB", kEqLow, 0.75f, false},
      {"eqHigh=-10dB", kEqHigh, 0.0f, false},
      {"eqHigh=2.5db", kEqHigh, (2.5f + 10.0f) / 20.0f, false},
      {"limit=6dB", kLimit, 0.3f, false},
      {"volumeLeft=-3dB", kVolumeLeft, (-3.0f / 20.0f + 1.0f) / 2.0f, false},
      {"volumeRight=0dB", kVolumeRight, 0.5f, false},
      {"reverbMix=150%", kReverbMix, 1.0f, true},
      {"eqLow=-25dB", kEqLow, 0.0f, true},
      {"limit=-1dB", kLimit, 0.0f, true},
      {"volumeLeft=+21dB", kVolumeLeft, 1.0f, true},
  };
  for (const Case& c : cases) {
    ParamAssignment a;
    std::string error;
    // The checks below mean nothing after a refusal, so the first refused row ends the test.
    ASSERT_TRUE(ParamAssignment::Parse(c.text, "--set", &a, &error)) << c.text << ": " << error;
    EXPECT_EQ(a.field, c.field) << c.text;
    // Equality is exact, with no tolerance, so the parser's arithmetic has to round as the float
    // expressions in the table do.
    EXPECT_EQ(a.value, c.value) << c.text;
    EXPECT_EQ(!a.warning.empty(), c.warns) << c.text << ": " << a.warning;
  }
}

// A plain 5 for eqLow is not taken as 5 dB: it clamps to 1, the +10 dB end. The hint about writing
// the unit therefore follows plain numbers only, and not for a switch, which has no unit to
// suggest.
TEST(ParamAssignment, ClampWarningsNameTheRange) {
  struct Case {
    const char* text;
    const char* warning;
  } cases[] = {
      {"bass=150%", "--set bass: 150 % is outside 0..100 %; clamped to 100 %"},
      {"eqLow=-25dB", "--set eqLow: -25 dB is outside -10..+10 dB; clamped to -10 dB"},
      {"volumeLeft=30dB", "--set volumeLeft: +30 dB is outside -20..+20 dB; clamped to +20 dB"},
      {"limit=1.5",
       "--set limit: 1.5 is outside 0..1; clamped to 1 (a plain number is the normalised value; "
       "with the unit: 1.5dB)"},
      {"eqLow=5",
       "--set eqLow: 5 is outside 0..1; clamped to 1 (a plain number is the normalised value; with the "
       "unit: +5dB)"},
      {"stereoOn=-1", "--set stereoOn: -1 is outside 0..1; clamped to 0"},
  };
  for (const Case& c : cases) {
    ParamAssignment a;
    std::string error;
    ASSERT_TRUE(ParamAssignment::Parse(c.text, "--set", &a, &error)) << c.text;
    EXPECT_EQ(a.warning, c.warning) << c.text;
  }
}

// Names are case-sensitive, and the first '=' ends the name, so "eqLow=0=1" is a bad value '0=1'
// and "=1" is an unknown empty name. A space is accepted before the unit but not before the
// number.
TEST(ParamAssignment, RefusalsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"bass", "--set: expected NAME=VALUE, got 'bass'"},
      // The offered names leave out the reserved fields.
      {"Bass=1",
       "--set: unknown parameter 'Bass'; valid names: bass, excite, stereo, eqLow, eqHigh, reverbFeedback, "
       "reverbDiffusion, reverbMix, limit, eqOn, reverbOn, limitOn, stereoOn, bypass, link, volumeLeft, volumeRight"},
      {"=1", "--set: unknown parameter ''; valid names: bass,"},
      {"bass=on", "--set bass: bad value 'on' (expected a percentage like 60% (0..100 %), or the normalised 0..1)"},
      {"bass=0.5x", "--set bass: bad value '0.5x' (expected a percentage"},
      {"bass= 0.5", "--set bass: bad value ' 0.5' (expected a percentage"},
      {"bass=%", "--set bass: bad value '%' (expected a percentage"},
      {"bass=60%%", "--set bass: bad value '60%%' (expected a percentage"},
      {"eqOn=yes", "--set eqOn: bad value 'yes' (expected on, off, 1 or 0)"},
      // NaN is no value: clamping would make it the bottom of the range.
      {"reverbMix=nan", "--set reverbMix: bad value 'nan' (expected a percentage"},
      {"eqLow=nan dB", "--set eqLow: bad value 'nan dB' (expected a gain"},
      {"eqOn=NaN", "--set eqOn: bad value 'NaN' (expected on, off, 1 or 0)"},
      {"eqOn=", "--set eqOn: bad value '' (expected on, off, 1 or 0)"},
      {"eqLow=0=1", "--set eqLow: bad value '0=1' (expected a gain like +5dB (-10..+10 dB), or the normalised 0..1)"},
      // A unit the parameter does not take is refused, with what it takes.
      {"bass=3dB",
       "--set bass: dB does not fit bass; it takes a percentage like 60% (0..100 %), or the normalised 0..1"},
      {"eqLow=50%",
       "--set eqLow: % does not fit eqLow; it takes a gain like +5dB (-10..+10 dB), or the normalised 0..1"},
      {"limit=50%", "--set limit: % does not fit limit; it takes a gain like 6dB (0..20 dB), or the normalised 0..1"},
      {"volumeLeft=50%", "--set volumeLeft: % does not fit volumeLeft; it takes a volume like -3dB"},
      {"eqOn=1dB", "--set eqOn: dB does not fit eqOn; it takes on, off, 1 or 0"},
      {"reserved16=50%", "--set reserved16: % does not fit reserved16; it takes a number 0..1"},
  };
  for (const Case& c : cases) {
    ParamAssignment a;
    // These preset values make any write by a failing Parse visible.
    a.field = 7;
    a.value = 0.75f;
    std::string error;
    EXPECT_FALSE(ParamAssignment::Parse(c.text, "--set", &a, &error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and rows may cut long messages short.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << " gave: " << error;
    // A refused setting leaves the caller's value alone.
    EXPECT_EQ(a.field, 7);
    EXPECT_EQ(a.value, 0.75f);
  }
}

// The table inverts the unit mapping: volumeLeft at 0.425 is (0.425 x 2 - 1) x 20 = -3 dB. Ranges
// that go below zero put a plus on positive values, but zero itself has no sign.
TEST(ParamAssignment, ValuesAreWrittenInTheirUnitAndReadBackExactly) {
  struct Case {
    int32_t field;
    float v;
    const char* text;
  } cases[] = {
      {kBass, 0.6f, "60 %"},          {kBass, 0.0f, "0 %"},        {kReverbMix, 0.25f, "25 %"},
      {kEqLow, 0.75f, "+5 dB"},       {kEqLow, 0.5f, "0 dB"},      {kEqHigh, 0.0f, "-10 dB"},
      {kLimit, 0.2f, "4 dB"},         {kLimit, 1.0f, "20 dB"},     {kVolumeLeft, 0.425f, "-3 dB"},
      {kVolumeRight, 1.0f, "+20 dB"}, {kEqOn, 1.0f, "on"},         {kBypass, 0.0f, "off"},
      {kReserved16, 0.5f, "0.5"},     {kStereo, 0.123f, "12.3 %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParamAssignment::FormatValue(c.field, c.v), c.text) << kParamUnits[c.field].name;
  }
  // Every level, for a dense sweep and awkward values, reads back bit for bit:
  // that is what makes a text preset as exact as a record.
  for (int32_t field = 0; field < kParamCount; ++field) {
    // Switches can't round-trip a level: 0.3 would come back as 1.
    if (kParamUnits[field].unit == ParamUnit::Switch) continue;
    for (int32_t i = 0; i <= 20000; ++i) {
      float v = static_cast<float>(i) / 20000.0f;
      // Copying the integer's bits gives i times the smallest positive float, so even i = 19999
      // stays far below the normal range and inside 0..1.
      if (i % 3 == 1) std::memcpy(&v, &i, sizeof v);  // tiny denormal and subnormal values
      // Stepping towards 1 gives a neighbouring float that is seldom a short decimal, and it can't
      // leave the range.
      if (i % 7 == 2) v = std::nextafter(v, 1.0f);
      const std::string text = ParamAssignment::FormatValue(field, v);
      ParamAssignment back;
      std::string error;
      ASSERT_TRUE(ParamAssignment::ParseValue(field, text, "x", &back, &error)) << text << ": " << error;
      // Comparing bytes also tells -0 from 0, which == would not.
      ASSERT_EQ(std::memcmp(&back.value, &v, sizeof v), 0) << kParamUnits[field].name << " " << v << " as " << text;
      // Text rounded just past an end of the range would be clamped back to the right value, so
      // only the warning would reveal it.
      ASSERT_TRUE(back.warning.empty()) << text;
    }
  }
}

// The upper end has a plus only where the range starts below zero.
TEST(ParamAssignment, RangesInTheUnit) {
  EXPECT_EQ(ParamAssignment::FormatRange(kBass), "0..100 %");
  EXPECT_EQ(ParamAssignment::FormatRange(kEqLow), "-10..+10 dB");
  EXPECT_EQ(ParamAssignment::FormatRange(kLimit), "0..20 dB");
  EXPECT_EQ(ParamAssignment::FormatRange(kVolumeLeft), "-20..+20 dB");
  EXPECT_EQ(ParamAssignment::FormatRange(kEqOn), "on/off");
}

}  // namespace
}  // namespace veltrane
