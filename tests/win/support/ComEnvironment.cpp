// COM for the whole test program: the multithreaded apartment, so the graph
// manager's worker threads never need this thread to pump messages.
#include <gtest/gtest.h>
#include <objbase.h>

namespace {

class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
