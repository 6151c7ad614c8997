#pragma once
// FUZZ_CHECK: a property the targets insist on beyond "no crash". A violated
// check prints what failed and aborts, so libFuzzer keeps the input as a crash
// and the message says which property it broke.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                            \
  do {                                                   \
    if (!(cond)) {                                       \
      std::fprintf(stderr, "check failed: " #cond ": "); \
      std::fprintf(stderr, __VA_ARGS__);                 \
      std::fprintf(stderr, "\n");                        \
      std::abort();                                      \
    }                                                    \
  } while (0)
