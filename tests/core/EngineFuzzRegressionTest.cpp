// Call sequences the fuzzer found to break a promise of ProcessBuffer, each
// replayed here exactly as the fuzz input drove it, so the fix stays in place
// on both targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "support/Formats.h"

namespace veltrane {
namespace {

constexpr uint8_t kPattern = 0xA5;

// Stereo float noise like the fuzz script's generator, at a quarter of full scale.
std::vector<float> Noise(uint32_t frames, uint32_t seed) {
  std::vector<float> v(frames * 2);
  uint32_t state = seed;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) / 32768.0f * 0.25f;
  }
  return v;
}

// End of stream armed, then a call that offers input with less output room
// than input: the tail generated one frame per offered frame and wrote all
// 2000 of them into an area of 100.
TEST(EngineFuzzRegression, InputOfferedDuringTheTailStaysWithinTheCapacity) {
  const WaveFormat f = test::MakeFormat(32, 2, 44100);
  Engine e;
  ParamBlock p = ParamBlock::Defaults();
  e.SetParams(&p);
  ASSERT_EQ(e.Open(&f, &f), kOk);
  std::vector<float> out(441 * 2);
  for (int32_t i = 0; i < 2; ++i) {
    const std::vector<float> in = Noise(441, 6 + i);
    uint32_t done = 0;
    for (int32_t call = 0; call < 4 && done < 441; ++call) {
      uint32_t n = 441 - done, m = 441;
      e.ProcessBuffer(call == 0 && i == 0 ? ModeDiscontinuity : ModeContinue,
                      reinterpret_cast<const uint8_t*>(in.data() + 2 * done), &n,
                      reinterpret_cast<uint8_t*>(out.data()), &m);
      done += n;
    }
    ASSERT_EQ(done, 441u);
  }
  e.BeginTail();

  constexpr uint32_t kOffered = 2000, kCapacity = 100, kGuardFrames = 16;
  const std::vector<float> in = Noise(kOffered, 7);
  std::vector<uint8_t> area((kCapacity + kGuardFrames) * 8, kPattern);
  uint32_t n = kOffered, m = kCapacity;
  ASSERT_EQ(e.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(in.data()), &n, area.data(), &m), kOk);
  EXPECT_LE(m, kCapacity);
  for (size_t i = static_cast<size_t>(m) * 8; i < area.size(); ++i) ASSERT_EQ(area[i], kPattern) << "byte " << i;

  // The tail then finishes as usual, within the frames it had left.
  uint32_t produced = m;
  Result r = kOk;
  for (int32_t call = 0; call < 8 && r != kTailDone; ++call) {
    uint32_t room = 441;
    r = e.ProcessBuffer(ModeTail, nullptr, nullptr, reinterpret_cast<uint8_t*>(out.data()), &room);
    produced += room;
  }
  EXPECT_EQ(r, kTailDone);
  EXPECT_EQ(produced, Engine::kTailFrames);
}

}  // namespace
}  // namespace veltrane
