#include <gtest/gtest.h>

#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"

namespace veltrane {
namespace {

TEST(ParamAssignment, AcceptedSettings) {
  struct Case {
    const char* text;
    int32_t field;
    float value;
  } cases[] = {
      {"bass=0.25", kBass, 0.25f},     {"volumeRight=1", kVolumeRight, 1.0f},
      {"limit=1.5", kLimit, 1.0f},                                           // clamped, not refused
      {"excite=-3", kExcite, 0.0f},    {"reverbMix=nan", kReverbMix, 0.0f},  // NaN becomes 0 like every write
      {"stereo=1e300", kStereo, 1.0f}, {"eqOn=off", kEqOn, 0.0f},
      {"bypass=on", kBypass, 1.0f},    {"limitOn=0.3", kLimitOn, 1.0f},  // a switch stores exactly 0 or 1
      {"link=0", kLink, 0.0f},         {"stereoOn=-1", kStereoOn, 0.0f},
      {"eqLow=0=1", -1, 0.0f},  // the value is everything after the first '='
  };
  for (const Case& c : cases) {
    ParamAssignment a;
    std::string error;
    const bool ok = ParamAssignment::Parse(c.text, "--set", &a, &error);
    if (c.field < 0) {
      EXPECT_FALSE(ok) << c.text;
      continue;
    }
    ASSERT_TRUE(ok) << c.text << ": " << error;
    EXPECT_EQ(a.field, c.field) << c.text;
    EXPECT_EQ(a.value, c.value) << c.text;
  }
}

TEST(ParamAssignment, RefusalsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"bass", "--set: expected NAME=VALUE, got 'bass'"},
      {"Bass=1",
       "--set: unknown parameter 'Bass'; valid names: bass, excite, stereo, eqLow, reserved16, "
       "reserved20, eqHigh, reserved28, reserved32, reverbFeedback, reverbDiffusion, reverbMix, limit, "
       "eqOn, reverbOn, limitOn, stereoOn, bypass, link, volumeLeft, volumeRight"},
      {"=1", "--set: unknown parameter ''; valid names: bass,"},
      {"bass=on", "--set bass: bad value 'on' (expected a number)"},
      {"bass=0.5x", "--set bass: bad value '0.5x' (expected a number)"},
      {"bass= 0.5", "--set bass: bad value ' 0.5' (expected a number)"},
      {"eqOn=yes", "--set eqOn: bad value 'yes' (expected a number, on or off)"},
      {"eqOn=", "--set eqOn: bad value '' (expected a number, on or off)"},
  };
  for (const Case& c : cases) {
    ParamAssignment a;
    a.field = 7;
    a.value = 0.75f;
    std::string error;
    EXPECT_FALSE(ParamAssignment::Parse(c.text, "--set", &a, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << " gave: " << error;
    // A refused setting leaves the caller's value alone.
    EXPECT_EQ(a.field, 7);
    EXPECT_EQ(a.value, 0.75f);
  }
}

}  // namespace
}  // namespace veltrane
