#include <gtest/gtest.h>

#include <vector>

#include "stages/DelayLine.h"

namespace veltrane {
namespace {

// Each step returns exactly the value given `length` steps earlier, for
// lengths including the degenerate single place, across many wraps.
TEST(DelayLine, ReturnsTheValueOfLengthStepsEarlier) {
  for (int32_t length : {1, 2, 5, 512}) {
    DelayLine line(length);
    std::vector<float> given;
    for (int32_t n = 0; n < 4 * length + 3; ++n) {
      const float v = static_cast<float>(n + 1) * 0.5f;
      const float got = line.Step(v);
      const float expected = n < length ? 0.0f : given[n - length];
      ASSERT_EQ(expected, got) << "length " << length << " step " << n;
      given.push_back(v);
    }
  }
}

// Clear silences the history but keeps the rhythm; Resize starts afresh.
TEST(DelayLine, ClearKeepsPositionResizeStartsOver) {
  DelayLine line(4);
  for (int32_t n = 0; n < 6; ++n) line.Step(1.0f);
  const int32_t position = line.Position();
  line.Clear();
  EXPECT_EQ(position, line.Position());
  for (int32_t n = 0; n < 4; ++n) EXPECT_EQ(0.0f, line.Step(2.0f));
  EXPECT_EQ(2.0f, line.Step(3.0f));

  line.Resize(3);
  EXPECT_EQ(3, line.Length());
  EXPECT_EQ(0, line.Position());
  for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(0.0f, line.Step(5.0f));
  EXPECT_EQ(5.0f, line.Step(6.0f));
}

// A cursor taken into a loop and handed back continues exactly where the
// line's own steps would have.
TEST(DelayLine, CursorStepsMatchLineSteps) {
  DelayLine a(7);
  DelayLine b(7);
  for (int32_t n = 0; n < 30; ++n) {
    DelayLine::Cursor cursor = b.Begin();
    const float fromCursor = cursor.Step(static_cast<float>(n));
    b.End(cursor);
    ASSERT_EQ(a.Step(static_cast<float>(n)), fromCursor) << n;
  }
  EXPECT_EQ(a.Position(), b.Position());
}

}  // namespace
}  // namespace veltrane
