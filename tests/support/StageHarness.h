#pragma once
// Helpers for testing effect stages through their common contract: a
// reproducible test signal, running a stream through a stage cut into blocks
// of chosen sizes, and the checks every stage must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/AllocationCounter.h"
#include "support/FloatSteps.h"

namespace veltrane {
namespace test {

// Uniform noise in [-amplitude, amplitude) from a fixed linear congruential
// sequence, identical on every target.
inline std::vector<float> Noise(int32_t samples, uint32_t seed, float amplitude) {
  std::vector<float> out(static_cast<size_t>(samples));
  uint32_t state = seed;
  for (auto& v : out) {
    state = state * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f);
  }
  return out;
}

// Runs `in` (interleaved, `channels` per frame) through the stage in calls of
// the frame counts in `pattern`, repeated until the stream is used up.
template <class Stage>
std::vector<float> RunInBlocks(Stage& stage, const std::vector<float>& in, int16_t channels,
                               const std::vector<int32_t>& pattern) {
  std::vector<float> out(in.size(), std::numeric_limits<float>::quiet_NaN());
  const int32_t frames = static_cast<int32_t>(in.size()) / channels;
  int32_t done = 0;
  for (size_t p = 0; done < frames; p = (p + 1) % pattern.size()) {
    const int32_t n = std::min(pattern[p], frames - done);
    stage.Process(in.data() + done * channels, out.data() + done * channels, channels, n);
    done += n;
  }
  return out;
}

// Contract checks shared by every stage; `make` builds a ready stage.
template <class Make>
void ExpectSplitInvariant(Make make, int32_t frames) {
  const std::vector<std::vector<int32_t>> patterns = {{1}, {7, 300, 0, 2}, {256}, {511, 1, 513}, {33, 1000}};
  for (int16_t channels : {1, 2}) {
    const std::vector<float> in = Noise(frames * channels, 12345u + channels, 0.9f);
    auto reference = make();
    const std::vector<float> expected = RunInBlocks(*reference, in, channels, {1024 / channels});
    for (const auto& pattern : patterns) {
      auto stage = make();
      std::vector<int32_t> limited = pattern;
      for (auto& n : limited) n = std::min(n, 1024 / channels);
      const std::vector<float> got = RunInBlocks(*stage, in, channels, limited);
      ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), got.size() * sizeof(float)))
          << "channels " << channels << ", first block size " << pattern[0];
    }
  }
}

template <class Make>
void ExpectOtherChannelCountsIgnored(Make make) {
  const int32_t warmFrames = 700;
  const int32_t probeFrames = 200;
  const std::vector<float> warm = Noise(warmFrames * 2, 99u, 0.8f);
  const std::vector<float> after = Noise(2000 * 2, 7u, 0.8f);
  for (int16_t bad : {int16_t{0}, int16_t{3}, int16_t{-1}, int16_t{6}}) {
    auto touched = make();
    auto untouched = make();
    RunInBlocks(*touched, warm, 2, {100});
    RunInBlocks(*untouched, warm, 2, {100});

    const std::vector<float> in = Noise(probeFrames * 8, 5u, 0.8f);
    const float sentinel = 12345.0f;
    std::vector<float> out(in.size(), sentinel);
    touched->Process(in.data(), out.data(), bad, probeFrames);
    for (float v : out) ASSERT_EQ(sentinel, v) << "channels " << bad;

    const std::vector<float> a = RunInBlocks(*touched, after, 2, {128});
    const std::vector<float> b = RunInBlocks(*untouched, after, 2, {128});
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "channels " << bad;
  }
}

template <class Make>
void ExpectProcessAllocatesNothing(Make make) {
  for (int16_t channels : {1, 2}) {
    auto stage = make();
    const int32_t frames = 1024 / channels;
    const std::vector<float> in = Noise(1024, 3u, 0.9f);
    std::vector<float> out(1024);
    const int64_t before = AllocationCount();
    for (int32_t i = 0; i < 40; ++i) stage->Process(in.data(), out.data(), channels, frames);
    EXPECT_EQ(before, AllocationCount()) << "channels " << channels;
  }
}

// The same for a stage already set up: twenty stereo calls of 512 frames of
// noise at `amplitude`, then one mono call of 1024 frames.
template <class Stage>
void ExpectRunsAllocateNothing(Stage& stage, float amplitude) {
  const std::vector<float> in = Noise(2 * 512, 1, amplitude);
  std::vector<float> out(in.size());
  const int64_t before = AllocationCount();
  for (int32_t i = 0; i < 20; ++i) stage.Process(in.data(), out.data(), 2, 512);
  stage.Process(in.data(), out.data(), 1, 1024);
  EXPECT_EQ(AllocationCount(), before);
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
