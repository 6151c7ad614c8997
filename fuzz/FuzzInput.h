#pragma once
// FuzzInput: reads the fuzzer's bytes front to back as small integers, floats
// and byte runs. Past the end every read gives zeros, so any input is a
// complete script; reading in order keeps the seed files easy to write by hand
// (fuzz/make_seeds.py writes them with the same layout).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrane {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
  float Float() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Copies up to n bytes into out and zero-fills the rest.
  void Bytes(uint8_t* out, size_t n) {
    const size_t left = pos_ < size_ ? size_ - pos_ : 0;
    const size_t take = n < left ? n : left;
    if (take > 0) std::memcpy(out, data_ + pos_, take);
    if (take < n) std::memset(out + take, 0, n - take);
    pos_ += take;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
}  // namespace veltrane
