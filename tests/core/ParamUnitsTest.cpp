/*
 * Checks the conversion between normalised 0..1 values and the units users see. UnitToNormalised
 * clamps and scales on the way in and is held to exact floats; NormalisedToUnit goes back and is
 * held to a close match. kParamUnits runs parallel to kParamInfo by index, so a parameter added or
 * moved in one table must be changed in the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/ParamUnits.h"

namespace veltrane {
namespace {

TEST(ParamUnits, TableFollowsTheParameterTable) {
  for (int32_t i = 0; i < kParamCount; ++i) {
    const ParamUnitInfo& u = kParamUnits[i];
    EXPECT_STREQ(u.name, kParamInfo[i].name) << i;
    // The default in the unit is the "(Default)" preset's value, exactly.
    EXPECT_EQ(UnitToNormalised(i, u.defaultValue), kParamInfo[i].defaultValue) << u.name;
    EXPECT_EQ(u.unit == ParamUnit::Switch, kParamInfo[i].kind == ParamKind::Switch) << u.name;
    // The hidden flag must agree with the name prefix.
    EXPECT_EQ(u.hidden, std::strncmp(u.name, "reserved", 8) == 0) << u.name;
  }
}

TEST(ParamUnits, UserValuesMapExactly) {
  // eqLow at 5 gives (5 + 10) / 20 = 0.75. A switch clamps first and then counts anything above
  // zero as on, so bypass at 0.5 gives 1 and link at -1 gives 0.
  struct Case {
    int32_t field;
    float x;
    float normalised;
  } cases[] = {
      {kBass, 60.0f, 0.6f},         {kBass, 100.0f, 1.0f},     {kBass, 150.0f, 1.0f},  // clamped first
      {kReverbMix, -5.0f, 0.0f},    {kEqLow, 5.0f, 0.75f},     {kEqLow, -10.0f, 0.0f},
      {kEqHigh, 10.0f, 1.0f},       {kEqHigh, 0.0f, 0.5f},     {kEqHigh, 25.0f, 1.0f},
      {kLimit, 6.0f, 0.3f},         {kLimit, 20.0f, 1.0f},     {kLimit, -3.0f, 0.0f},
      {kVolumeLeft, -10.0f, 0.25f}, {kVolumeLeft, 0.0f, 0.5f}, {kVolumeRight, 20.0f, 1.0f},
      {kVolumeRight, -20.0f, 0.0f}, {kEqOn, 1.0f, 1.0f},       {kEqOn, 0.0f, 0.0f},
      {kBypass, 0.5f, 1.0f},        {kLink, -1.0f, 0.0f},      {kReserved16, 0.3f, 0.3f},
      {kBass, NAN, 0.0f},           {kEqLow, NAN, 0.5f},       {kEqOn, NAN, 1.0f},  // NaN: the default
  };
  for (const Case& c : cases) {
    // The mapping is the float expression a host would write itself.
    EXPECT_EQ(UnitToNormalised(c.field, c.x), c.normalised) << kParamUnits[c.field].name << " " << c.x;
  }
  // -3 dB of volume: (-3/20 + 1) / 2 in float, not a value rounded from double.
  EXPECT_EQ(UnitToNormalised(kVolumeLeft, -3.0f), (-3.0f / 20.0f + 1.0f) / 2.0f);
}

TEST(ParamUnits, NormalisedValuesReadBackInTheirUnit) {
  struct Case {
    int32_t field;
    float v;
    float x;
  } cases[] = {
      {kBass, 0.6f, 60.0f},    {kEqLow, 0.75f, 5.0f},        {kEqLow, 0.0f, -10.0f},
      {kLimit, 0.3f, 6.0f},    {kVolumeLeft, 0.25f, -10.0f}, {kVolumeRight, 1.0f, 20.0f},
      {kStereoOn, 0.5f, 1.0f}, {kReserved32, 0.5f, 0.5f},    {kBass, 2.0f, 100.0f},
  };
  for (const Case& c : cases) {
    // Allows a few float steps, since scaling back up may round. Input is clamped here too: bass
    // at 2 reads 100.
    EXPECT_FLOAT_EQ(NormalisedToUnit(c.field, c.v), c.x) << kParamUnits[c.field].name;
  }
  EXPECT_STREQ(UnitSymbol(kParamUnits[kBass].unit), "%");
  EXPECT_STREQ(UnitSymbol(kParamUnits[kVolumeLeft].unit), "dB");
  EXPECT_STREQ(UnitSymbol(kParamUnits[kEqOn].unit), "");
}

}  // namespace
}  // namespace veltrane
