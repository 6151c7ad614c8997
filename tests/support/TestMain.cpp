// Test entry shared by every test program. On Windows the C runtime turns "\n"
// into "\r\n" on stdout, which would leave a stray carriage return on every
// line of the output ctest shows (and on every name --gtest_list_tests gives);
// binary mode keeps them clean.
//
// On Windows the tests run on a thread of their own. Under 32-bit Wine a
// process now and then dies of SIGSEGV as it ends (after every test passed)
// when a thread of it is waiting for the main thread to end: that thread
// wakes in the middle of the process's teardown. GoogleTest leaves such a
// thread: the first SCOPED_TRACE (or failure) on a thread starts a watcher
// that waits for that thread to end, to free its per-thread state. With the
// tests on a thread of their own, the watchers wait for that thread instead,
// and the main thread lets them finish before the program ends.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
// windows.h first: the snapshot header needs its types.
#include <tlhelp32.h>

#include <vector>

namespace {

struct Arguments {
  int* argc;
  char** argv;
};

// GoogleTest is touched on this thread only, so no watcher ever waits for the
// main thread (which would then wait for the watcher).
DWORD WINAPI RunTests(void* parameter) {
  const Arguments* arguments = static_cast<const Arguments*>(parameter);
  ::testing::InitGoogleTest(arguments->argc, arguments->argv);
  return static_cast<DWORD>(RUN_ALL_TESTS());
}

// The ids of this process's threads other than the calling one.
std::vector<DWORD> OtherThreads() {
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId()) {
      ids.push_back(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return ids;
}

// Waits while the process's other threads are ending: returns once none has
// ended for a second. A watcher ends at once; some programs (the page, graph
// and COM server tests) keep threads that never end, which is why the wait is
// not for every thread.
void LetEndingThreadsEnd() {
  for (;;) {
    std::vector<HANDLE> threads;
    for (DWORD id : OtherThreads()) {
      if (threads.size() == MAXIMUM_WAIT_OBJECTS) break;
      const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
      if (thread != nullptr) threads.push_back(thread);
    }
    const DWORD woke = threads.empty()
                           ? WAIT_TIMEOUT
                           : WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), FALSE, 1000);
    for (HANDLE thread : threads) CloseHandle(thread);
    if (woke >= WAIT_OBJECT_0 + threads.size()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  Arguments arguments = {&argc, argv};
  const HANDLE tests = CreateThread(nullptr, 0, RunTests, &arguments, 0, nullptr);
  if (tests == nullptr) {
    fprintf(stderr, "cannot start the thread for the tests: error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(tests, INFINITE);
  DWORD result = 1;
  GetExitCodeThread(tests, &result);
  CloseHandle(tests);
  fflush(stdout);
  LetEndingThreadsEnd();
  return static_cast<int>(result);
}

#else

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#endif
