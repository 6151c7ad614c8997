#pragma once
// Test material shared by the tool's tests: music-like samples and a
// sample-for-sample comparison of two files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliHarness.h"

namespace veltrane {
namespace test {

constexpr int32_t kWavPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int32_t kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Music-like test material: a few unrelated partials and a deterministic
// noise floor, different in each channel. For float files the values stay
// clear of zero: the engine adds 1e-25 to every input sample, which a float
// sample keeps when it is that small, and that would be the filter's answer
// too, not a fault of the tool.
inline std::vector<double> Material(int32_t channels, int64_t frames, int32_t format) {
  std::vector<double> s(static_cast<size_t>(frames * channels));
  uint32_t noise = 12345u;
  for (int64_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i);
      double x = 0.45 * std::sin(0.0131 * t + 0.7 * c + 0.3) + 0.25 * std::sin(0.173 * t * (1 + c)) +
                 0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        x = std::floor(x * 32768.0) / 32768.0;
      } else if (std::fabs(x) < 1e-6) {
        x = 1e-6;
      }
      s[static_cast<size_t>(i * channels + c)] = x;
    }
  }
  return s;
}

// Sample-for-sample equality in the file's own representation.
inline void ExpectSameAudio(const Audio& a, const Audio& b, const std::string& what) {
  EXPECT_EQ(a.info.format, b.info.format) << what;
  EXPECT_EQ(a.info.channels, b.info.channels) << what;
  EXPECT_EQ(a.info.samplerate, b.info.samplerate) << what;
  EXPECT_EQ(a.info.frames, b.info.frames) << what;
  EXPECT_TRUE(a.shorts == b.shorts) << what;
  EXPECT_EQ(a.floats.size(), b.floats.size()) << what;
  if (!a.floats.empty() && a.floats.size() == b.floats.size()) {
    EXPECT_EQ(std::memcmp(a.floats.data(), b.floats.data(), a.floats.size() * sizeof(float)), 0) << what;
  }
  EXPECT_TRUE(a.ints == b.ints) << what;
  EXPECT_TRUE(a.doubles == b.doubles) << what;
}

}  // namespace test
}  // namespace veltrane
