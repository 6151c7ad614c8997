/*
 * Pins the preset lookup: index 0 gives the default preset, and the indices on either side give
 * null.
 */
#include "engine/PresetRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltrane {
namespace {

TEST(PresetRecord, OneDefaultPreset) {
  const PresetRecord* p = FindPreset(0);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "(Default)");
  // The name is zero-filled to its full size.
  for (int32_t i = std::strlen(p->name); i < PresetRecord::kNameSize; ++i) EXPECT_EQ(p->name[i], 0) << i;
  const ParamBlock d = ParamBlock::Defaults();
  EXPECT_EQ(std::memcmp(&p->params, &d, sizeof d), 0);
  EXPECT_EQ(FindPreset(1), nullptr);
  EXPECT_EQ(FindPreset(-1), nullptr);
}

}  // namespace
}  // namespace veltrane
