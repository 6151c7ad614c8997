#pragma once
// Counts every global operator new in the test program that expands
// VELTRANE_COUNT_ALLOCATIONS() once (in one source file), so a test can assert
// that a processing call allocated nothing:
//
//   const int64_t before = veltrane::test::AllocationCount();
//   stage.Process(...);
//   EXPECT_EQ(veltrane::test::AllocationCount(), before);
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace veltrane {
namespace test {
inline std::atomic<int64_t>& AllocationCounter() {
  static std::atomic<int64_t> count{0};
  return count;
}
inline int64_t AllocationCount() {
  return AllocationCounter().load();
}

// Allocation failure injection: after `n` more successful allocations every
// operator new throws std::bad_alloc; -1 (the default) never fails.
inline std::atomic<int64_t>& FailAfter() {
  static std::atomic<int64_t> remaining{-1};
  return remaining;
}
inline void FailAllocationsAfter(int64_t n) {
  FailAfter().store(n);
}
inline bool ShouldFailAllocation() {
  int64_t r = FailAfter().load();
  while (r >= 0) {
    if (r == 0) return true;
    if (FailAfter().compare_exchange_weak(r, r - 1)) return false;
  }
  return false;
}
}  // namespace test
}  // namespace veltrane

// GCC pairs the replaced operators with the containers' inlined deletes and
// warns that malloc'ed memory reaches free through operator delete, which is
// exactly what the replacement does.
#if defined(__GNUC__) && !defined(__clang__)
#define VELTRANE_IGNORE_NEW_DELETE_MISMATCH _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#else
#define VELTRANE_IGNORE_NEW_DELETE_MISMATCH
#endif

#define VELTRANE_COUNT_ALLOCATIONS()                                      \
  VELTRANE_IGNORE_NEW_DELETE_MISMATCH                                     \
  void* operator new(std::size_t size) {                                  \
    ::veltrane::test::AllocationCounter().fetch_add(1);                   \
    if (::veltrane::test::ShouldFailAllocation()) throw std::bad_alloc(); \
    if (void* p = std::malloc(size ? size : 1)) return p;                 \
    throw std::bad_alloc();                                               \
  }                                                                       \
  void* operator new[](std::size_t size) {                                \
    return ::operator new(size);                                          \
  }                                                                       \
  void operator delete(void* p) noexcept {                                \
    std::free(p);                                                         \
  }                                                                       \
  void operator delete[](void* p) noexcept {                              \
    std::free(p);                                                         \
  }                                                                       \
  void operator delete(void* p, std::size_t) noexcept {                   \
    std::free(p);                                                         \
  }                                                                       \
  void operator delete[](void* p, std::size_t) noexcept {                 \
    std::free(p);                                                         \
  }
