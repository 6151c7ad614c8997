// Test entry shared by every test program. On Windows the C runtime turns "\n"
// into "\r\n" on stdout, which would leave a stray carriage return on every
// line of the output ctest shows (and on every name --gtest_list_tests gives);
// binary mode keeps them clean.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
