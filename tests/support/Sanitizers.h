#pragma once
// VELTRANE_UNDER_TSAN is 1 in a ThreadSanitizer build: every memory access is
// checked there, so the tests that run streams on several threads shorten
// them to keep the suite's time in bounds.
#if defined(__SANITIZE_THREAD__)
#define VELTRANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTRANE_UNDER_TSAN 1
#endif
#endif
