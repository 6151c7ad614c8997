// AllocationCount: preloaded into the tool by its tests (LD_PRELOAD), it
// counts every malloc, calloc and realloc the process makes (operator new
// and the C libraries the tool uses all come here) and prints the count on
// standard error when the process ends ("allocations N"). A run whose count
// grows with the length of its file allocates while it processes.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<long> count{0};
void* (*realMalloc)(size_t) = nullptr;
void* (*realRealloc)(void*, size_t) = nullptr;
void* (*realCalloc)(size_t, size_t) = nullptr;
void (*realFree)(void*) = nullptr;

// dlsym itself may call calloc before the real one is known: those few
// blocks come from here and are never freed.
alignas(16) char early[1 << 16];
size_t earlyUsed = 0;
bool resolving = false;

template <typename T>
T Next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (realMalloc == nullptr) realMalloc = Next<void* (*)(size_t)>("malloc");
  count.fetch_add(1, std::memory_order_relaxed);
  return realMalloc(size);
}

void* realloc(void* block, size_t size) {
  if (realRealloc == nullptr) realRealloc = Next<void* (*)(void*, size_t)>("realloc");
  count.fetch_add(1, std::memory_order_relaxed);
  return realRealloc(block, size);
}

void* calloc(size_t number, size_t size) {
  if (realCalloc == nullptr) {
    if (resolving) {
      const size_t bytes = (number * size + 15) & ~static_cast<size_t>(15);
      if (earlyUsed + bytes > sizeof early) return nullptr;
      void* block = early + earlyUsed;
      earlyUsed += bytes;
      std::memset(block, 0, bytes);
      return block;
    }
    resolving = true;
    realCalloc = Next<void* (*)(size_t, size_t)>("calloc");
    resolving = false;
  }
  count.fetch_add(1, std::memory_order_relaxed);
  return realCalloc(number, size);
}

void free(void* block) {
  if (static_cast<char*>(block) >= early && static_cast<char*>(block) < early + sizeof early) return;
  if (realFree == nullptr) realFree = Next<void (*)(void*)>("free");
  realFree(block);
}

}  // extern "C"

namespace {

__attribute__((destructor)) void Report() {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "allocations %ld\n", count.load());
  if (length > 0 && write(STDERR_FILENO, text, static_cast<size_t>(length)) < 0) return;
}

}  // namespace
