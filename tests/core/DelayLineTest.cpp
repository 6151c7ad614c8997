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

// Run steps in bulk and in place: the same values and position as single
// steps, for runs that end before, at and across the wrap.
TEST(DelayLine, RunMatchesSingleSteps) {
  for (int32_t length : {1, 7, 512}) {
    for (int32_t runLength : {1, 3, 7, 600}) {
      DelayLine stepped(length);
      DelayLine run(length);
      std::vector<float> samples(static_cast<size_t>(runLength));
      for (int32_t r = 0, n = 0; r < 5; ++r) {
        for (int32_t i = 0; i < runLength; ++i) samples[i] = static_cast<float>(n + i + 1);
        DelayLine::Cursor cursor = run.Begin();
        cursor.Run(samples.data(), runLength);
        run.End(cursor);
        for (int32_t i = 0; i < runLength; ++i, ++n) {
          ASSERT_EQ(stepped.Step(static_cast<float>(n + 1)), samples[i])
              << "length " << length << " run " << runLength << " step " << n;
        }
        ASSERT_EQ(stepped.Position(), run.Position()) << "length " << length << " run " << runLength;
      }
    }
  }
}

}  // namespace
}  // namespace veltrane
