#pragma once
// Deterministic test audio made with integer arithmetic only, so that every
// platform produces the same samples whatever its maths library: a bass line
// of triangle waves, a chord of square-ish partials and a noise burst "drum"
// every half second, plus a little hiss.
#include <cstdint>
#include <vector>

namespace veltrane {
namespace test {

class TestSignal {
 public:
  explicit TestSignal(uint32_t rate, uint32_t seed = 12345) : rate_(rate), noise_(seed) {}

  // Next sample of one channel as a 16-bit value (channel shifts the chord).
  int16_t Next16(uint32_t channel) {
    const uint64_t t = position_;
    const int32_t bass = Triangle(t, 55 + 27 * ((t / rate_) % 3), 9000);
    const int32_t chord = Square(t, 220 + channel * 110, 1500) + Square(t, 277, 1200) + Square(t, 330, 1000);
    const uint64_t beat = t % (rate_ / 2);
    int32_t drum = 0;
    if (beat < rate_ / 40)
      drum = static_cast<int32_t>((Noise() % 16001) - 8000) * static_cast<int32_t>(rate_ / 40 - beat) /
             static_cast<int32_t>(rate_ / 40);
    const int32_t hiss = static_cast<int32_t>(Noise() % 201) - 100;
    int32_t v = bass + chord + drum + hiss;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
  }
  void AdvanceFrame() { ++position_; }

  std::vector<int16_t> Frames16(uint32_t frames, uint32_t channels) {
    std::vector<int16_t> out;
    out.reserve(frames * channels);
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) out.push_back(Next16(c));
      AdvanceFrame();
    }
    return out;
  }
  std::vector<float> FramesFloat(uint32_t frames, uint32_t channels) {
    std::vector<float> out;
    out.reserve(frames * channels);
    for (int16_t s : Frames16(frames, channels)) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
  }

 private:
  int32_t Triangle(uint64_t t, uint64_t hz, int32_t amplitude) const {
    const uint64_t period = rate_ / hz;
    const int64_t phase = static_cast<int64_t>(t % period) * 4 * amplitude / static_cast<int64_t>(period);
    return static_cast<int32_t>(phase < 2 * amplitude ? phase - amplitude : 3 * amplitude - phase);
  }
  int32_t Square(uint64_t t, uint64_t hz, int32_t amplitude) const {
    const uint64_t period = rate_ / hz;
    return (t % period) < period / 2 ? amplitude : -amplitude;
  }
  uint32_t Noise() {
    noise_ = noise_ * 1664525u + 1013904223u;
    return noise_ >> 8;
  }

  uint32_t rate_;
  uint32_t noise_;
  uint64_t position_ = 0;
};

// FNV-1a over bytes: a golden checksum of an output stream.
inline uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace test
}  // namespace veltrane
