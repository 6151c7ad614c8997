#pragma once

#include "CCritSec.h"

// Holds a CCritSec for the lifetime of a scope, so early returns cannot leak it.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock(lock) { lock->Lock(); }
  ~CAutoLock() { lock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock;
};
