#pragma once
// SpscQueue: a bounded ring that hands values from exactly one producer
// thread to exactly one consumer thread without a lock. The producer owns the
// tail, the consumer the head; each publishes its index with a release store
// and reads the other's with an acquire load, so a value written into its
// slot is visible before the index that hands it over. Each side keeps a
// private copy of the other's index and reloads it only when the ring looks
// full (or empty), so a hand-over costs one shared cache line in the common
// case. The slots are allocated once, by the constructor; Push and Pop never
// allocate and never wait: the caller decides how to wait.
#include <atomic>
#include <cstdint>
#include <vector>

namespace veltrane {

template <typename T>
class SpscQueue {
 public:
  // Room for at least `capacity` values (rounded up to a power of two).
  explicit SpscQueue(uint32_t capacity) : slots_(RoundUp(capacity)), mask_(static_cast<uint32_t>(slots_.size()) - 1) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  uint32_t Capacity() const { return mask_ + 1; }

  // Producer side. False when the ring is full.
  bool TryPush(const T& value) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - headSeen_ > mask_) {
      headSeen_ = head_.load(std::memory_order_acquire);
      if (tail - headSeen_ > mask_) return false;
    }
    slots_[tail & mask_] = value;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the ring is empty.
  bool TryPop(T* value) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tailSeen_) {
      tailSeen_ = tail_.load(std::memory_order_acquire);
      if (head == tailSeen_) return false;
    }
    *value = slots_[head & mask_];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  static constexpr size_t kCacheLine = 64;

  static size_t RoundUp(uint32_t capacity) {
    size_t size = 1;
    while (size < capacity) size <<= 1;
    return size;
  }

  std::vector<T> slots_;
  const uint32_t mask_;
  // The consumer's line: its index and its copy of the producer's.
  alignas(kCacheLine) std::atomic<uint32_t> head_{0};
  uint32_t tailSeen_ = 0;
  // The producer's line.
  alignas(kCacheLine) std::atomic<uint32_t> tail_{0};
  uint32_t headSeen_ = 0;
};

}  // namespace veltrane
