#pragma once

#include <windows.h>

// A Win32 critical section with the Lock/Unlock names the filter code uses.
// Recursive on one thread, which the connection paths rely on: a pin's
// CompleteConnect may call back into the same filter while its lock is held.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&section); }
  ~CCritSec() { DeleteCriticalSection(&section); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { EnterCriticalSection(&section); }
  void Unlock() { LeaveCriticalSection(&section); }

 private:
  CRITICAL_SECTION section{};
};
