#pragma once
// Helpers shared by the stage tests: a deterministic test signal that is the
// same on every target, and runners that push one stream through a stage in
// blocks of chosen sizes, so the tests can show that a stage's output does not
// depend on how the stream is cut and that a call with an unsupported channel
// count changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltrane {
namespace test {

// Uniform noise in -amplitude..+amplitude from a 32-bit linear congruential
// generator: no library distribution, so both targets see the same samples.
inline std::vector<float> Noise(int32_t samples, uint32_t seed, float amplitude) {
  std::vector<float> out(static_cast<size_t>(samples));
  uint32_t state = seed;
  for (float& v : out) {
    state = state * 1664525u + 1013904223u;
    const double unit = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    v = static_cast<float>((unit * 2.0 - 1.0) * amplitude);
  }
  return out;
}

// An interleaved sine of the same frequency on every channel.
inline std::vector<float> Sine(int32_t frames, int32_t channels, double frequency, double sampleRate,
                               double amplitude) {
  std::vector<float> out(static_cast<size_t>(frames * channels));
  const double step = 6.283185307179586 * frequency / sampleRate;
  for (int32_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(step * i));
    for (int32_t c = 0; c < channels; ++c) out[static_cast<size_t>(i * channels + c)] = v;
  }
  return out;
}

// Runs the whole of `in` through the stage, taking block sizes (in frames)
// from `plan` in turn; the last block is cut short at the end of the stream.
template <class Stage>
std::vector<float> RunInBlocks(Stage& stage, const std::vector<float>& in, int16_t channels,
                               const std::vector<int32_t>& plan) {
  std::vector<float> out(in.size());
  const int32_t total = static_cast<int32_t>(in.size()) / channels;
  int32_t done = 0;
  size_t next = 0;
  while (done < total) {
    int32_t n = plan[next++ % plan.size()];
    if (n > total - done) n = total - done;
    stage.Process(in.data() + done * channels, out.data() + done * channels, channels, n);
    done += n;
  }
  return out;
}

// Block plans used to cut the same stream in different ways: single frames,
// sizes that straddle the internal 45-frame and 512-frame rhythms, and the
// largest block the engine passes for stereo.
inline std::vector<std::vector<int32_t>> BlockPlans() {
  return {{1}, {7, 45, 1, 300}, {511, 2, 13}, {256}, {512}, {33, 1000, 64}};
}

// Bitwise equality (so -0 and +0 differ), with the first differing sample.
inline ::testing::AssertionResult BitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// `probe` and `reference` are two stages built and set up the same way. Both
// run the first half of `in`; then `probe` gets calls with channel counts it
// must ignore, whose output must stay as it was; then both run the second
// half, which must come out the same if the ignored calls changed no state.
template <class Stage>
void ExpectUnsupportedChannelsIgnored(Stage& probe, Stage& reference, const std::vector<float>& in, int16_t channels) {
  const int32_t frames = static_cast<int32_t>(in.size()) / channels;
  const int32_t half = frames / 2;
  std::vector<float> outProbe(in.size()), outReference(in.size());
  probe.Process(in.data(), outProbe.data(), channels, half);
  reference.Process(in.data(), outReference.data(), channels, half);
  const float kSentinel = -12345.0f;
  for (int16_t bad : {int16_t{0}, int16_t{3}, int16_t{6}, int16_t{-1}, int16_t{-2}}) {
    std::vector<float> untouched(in.size(), kSentinel);
    probe.Process(in.data() + half * channels, untouched.data(), bad, frames - half);
    for (size_t i = 0; i < untouched.size(); ++i) {
      ASSERT_EQ(untouched[i], kSentinel) << "channel count " << bad << " wrote sample " << i;
    }
  }
  probe.Process(in.data() + half * channels, outProbe.data() + half * channels, channels, frames - half);
  reference.Process(in.data() + half * channels, outReference.data() + half * channels, channels, frames - half);
  EXPECT_TRUE(BitIdentical(outProbe, outReference));
}

}  // namespace test
}  // namespace veltrane
