#pragma once
#include <cstdint>
#include <vector>

namespace veltrane {

// DelayLine: a fixed-length circular single-tap delay. Each step returns the
// value stored `length` steps earlier and stores the new value in its place,
// so the line delays a signal by exactly `length` samples. The position walks
// backward through the array and wraps from the first place to the last.
// Owns its array, allocated by the constructor or Resize, never while
// processing. A fresh or resized line is all zeros with the position at the
// first place.
class DelayLine {
 public:
  // The running state of the line in plain values, for processing loops that
  // keep their state in locals: take one with Begin, step it, hand it back
  // with End.
  struct Cursor {
    float* data = nullptr;
    int32_t position = 0;
    int32_t last = 0;

    float Step(float value) {
      const float oldest = data[position];
      data[position] = value;
      position = position > 0 ? position - 1 : last;
      return oldest;
    }
  };

  explicit DelayLine(int32_t length = 1);

  // Reallocates for a new length: all zeros, position at the first place.
  void Resize(int32_t length);
  // Zeros the stored history; the position stays where it is.
  void Clear();

  float Step(float value) {
    Cursor cursor = Begin();
    const float oldest = cursor.Step(value);
    End(cursor);
    return oldest;
  }

  Cursor Begin() { return Cursor{data_.data(), position_, Length() - 1}; }
  void End(const Cursor& cursor) { position_ = cursor.position; }

  int32_t Length() const { return static_cast<int32_t>(data_.size()); }
  int32_t Position() const { return position_; }

 private:
  std::vector<float> data_;
  int32_t position_ = 0;
};

}  // namespace veltrane
