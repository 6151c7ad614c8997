/*
 * Pins down what other code may rely on in ParamBlock: the byte position of a field, the name
 * lookup, the default values and how ClampParam treats out-of-range input.
 */
#include "engine/ParamBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace veltrane {
namespace {

TEST(ParamBlock, FieldsSitAtFourByteOffsets) {
  ParamBlock b;
  b[kVolumeRight] = 0.25f;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&b);
  float v;
  // Field 20 times 4 bytes is offset 80; likewise reserved16 is index 4, at byte 16.
  std::memcpy(&v, bytes + 80, 4);
  EXPECT_EQ(v, 0.25f);
  EXPECT_EQ(FindParam("volumeRight"), 20);
  EXPECT_EQ(FindParam("reserved16"), 4);
  EXPECT_EQ(FindParam("Bass"), -1);
}

TEST(ParamBlock, DefaultsAreTheDefaultPreset) {
  const float expected[kParamCount] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0,   0,
                                       0, 0, 1, 1,    1,    1,    0,    0,    0.5f, 0.5f};
  const ParamBlock d = ParamBlock::Defaults();
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(d[i], expected[i]) << kParamInfo[i].name;
}

TEST(ParamBlock, ClampTable) {
  struct Case {
    float in, out;
  } cases[] = {{1.5f, 1.0f},
               {-0.2f, 0.0f},
               {0.0f, 0.0f},
               {1.0f, 1.0f},
               {0.25f, 0.25f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {std::numeric_limits<float>::infinity(), 1.0f},
               {-std::numeric_limits<float>::infinity(), 0.0f}};
  // NaN fails every ordered comparison, so a clamp written carelessly would let it through; here
  // it has to become 0.
  for (const Case& c : cases) EXPECT_EQ(ClampParam(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veltrane
