#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

VELTRANE_COUNT_ALLOCATIONS()

// The allocation checks of the other tests rely on the counter seeing a
// standard container's allocation; make sure it does on both targets.
TEST(AllocationCounter, SeesContainerAllocations) {
  const int64_t before = veltrane::test::AllocationCount();
  auto v = std::make_unique<std::vector<int>>(100);
  EXPECT_GT(veltrane::test::AllocationCount(), before);
}
