/*
 * Pins the sample conversions at the edges of the stage chain with exact float and integer
 * comparisons, so even a change in the last bit fails. Inputs gain a tiny offset on entry, and
 * outputs are clipped to the target format's range.
 */
#include "engine/SampleConvert.h"

#include <gtest/gtest.h>

#include <limits>

namespace veltrane {
namespace {

TEST(SampleConvert, InputValues) {
  EXPECT_EQ(convert::In16(0x7FFF), 0.999969482421875f);  // the offset vanishes in the rounding
  EXPECT_EQ(convert::In16(-32768), -1.0f);
  // The offset is added in integer units before scaling, so a zero sample enters as 1e-25 / 32768
  // rather than exact zero.
  EXPECT_EQ(convert::In16(0), static_cast<float>(1e-25 / 32768.0));
  EXPECT_EQ(convert::In8(255), 0.9921875f);
  EXPECT_EQ(convert::In8(0), -1.0f);
  EXPECT_EQ(convert::In8(128), static_cast<float>(1e-25 / 128.0));
  EXPECT_EQ(convert::InFloat(0.5f), 0.5f);
  EXPECT_EQ(convert::InFloat(0.0f), 1.0000000195414814e-25f);
}

TEST(SampleConvert, NonFiniteFloatInputEntersAsSilence) {
  const float silence = static_cast<float>(1e-25);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    // Silence here is the offset, not 0; a NaN let through would also fail, since NaN equals
    // nothing.
    EXPECT_EQ(convert::InFloat(bad), silence);
  }
  // A denormal is finite and passes like any other value.
  EXPECT_EQ(convert::InFloat(1e-40f), static_cast<float>(1e-40 + 1e-25));
}

// Scaling is by 32768: -0.00004 gives about -1.31 and becomes -1, where flooring would give -2,
// while 1.0 gives 32768 and must clip to 32767 instead of wrapping.
TEST(SampleConvert, SixteenBitOutputTruncatesTowardZeroAndClips) {
  struct Case {
    float x;
    int16_t out;
  } cases[] = {{-0.00004f, -1}, {-0.00001f, 0},  {0.99999f, 32767}, {1.0f, 32767},
               {-1.0f, -32768}, {2.0f, 32767},   {-2.0f, -32768},   {0.999969482421875f, 32767},
               {0.5f, 16384},   {-0.5f, -16384}, {0.00004f, 1}};
  for (const Case& c : cases) EXPECT_EQ(convert::Out16(c.x), c.out) << c.x;
}

// Unsigned output is centred on 128: 0.5 gives 0.5 * 128 + 128 = 192, and 1.0 would reach 256, so
// it clips to 255.
TEST(SampleConvert, EightBitOutput) {
  struct Case {
    float x;
    uint8_t out;
  } cases[] = {{0.0f, 128}, {1.0f, 255}, {-1.0f, 0}, {0.5f, 192}, {-0.5f, 64}, {3.0f, 255}, {-3.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(convert::Out8(c.x), c.out) << c.x;
}

TEST(SampleConvert, FloatOutputClips) {
  EXPECT_EQ(convert::OutFloat(1.5f), 1.0f);
  EXPECT_EQ(convert::OutFloat(-2.0f), -1.0f);
  EXPECT_EQ(convert::OutFloat(0.25f), 0.25f);
}

}  // namespace
}  // namespace veltrane
