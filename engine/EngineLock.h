#pragma once
// The engine's one lock. Recursive, because the notification path is entered
// from calls that may already hold it; held only for copies and flag updates,
// never while a stage runs.
#include <mutex>

namespace veltrane {

class EngineLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  class Guard {
   public:
    explicit Guard(EngineLock& lock) : lock_(lock) { lock_.Lock(); }
    ~Guard() { lock_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    EngineLock& lock_;
  };

 private:
  std::recursive_mutex mutex_;
};

}  // namespace veltrane
