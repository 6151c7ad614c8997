// Call sequences the fuzzer found to break a promise of ProcessBuffer, each
// replayed here exactly as the fuzz input drove it, so the fix stays in place
// on both targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/Engine.h"
#include "engine/SampleConvert.h"
#include "stages/BassExciter.h"
#include "stages/ExciterStage.h"
#include "support/Formats.h"

namespace veltrane {
namespace {

constexpr uint8_t kPattern = 0xA5;

// The fuzz script's noise: an LCG, high 16 bits, scaled by `level`.
std::vector<float> ScriptNoise(uint32_t samples, uint32_t seed, float level) {
  std::vector<float> v(samples);
  uint32_t state = seed;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) / 32768.0f * level;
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
    const std::vector<float> in = ScriptNoise(2 * 441, 6 + i, 0.25f);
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
  const std::vector<float> in = ScriptNoise(2 * kOffered, 7, 0.25f);
  std::vector<uint8_t> area((kCapacity + kGuardFrames) * 8, kPattern);
  uint32_t n = kOffered, m = kCapacity;
  ASSERT_EQ(e.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(in.data()), &n, area.data(), &m), kOk);
  EXPECT_LE(m, kCapacity);
  for (size_t i = static_cast<size_t>(m) * 8; i < area.size(); ++i) ASSERT_EQ(area[i], kPattern) << "byte " << i;

  // The tail then finishes as usual, within the frames it had left: with the
  // default switches it covers the chain's 1536 frames of delay.
  uint32_t produced = m;
  Result r = kOk;
  for (int32_t call = 0; call < 8 && r != kTailDone; ++call) {
    uint32_t room = 441;
    r = e.ProcessBuffer(ModeTail, nullptr, nullptr, reinterpret_cast<uint8_t*>(out.data()), &room);
    produced += room;
  }
  EXPECT_EQ(r, kTailDone);
  EXPECT_EQ(produced, 1536u);
}

// Every control at its top, a second stream at 8000 Hz (so 1536 frames are
// discarded), loud noise, and then one call whose raw float samples hold
// -1.74e38 among tiny normals and denormals. The exciters' state overflowed
// to infinity, and from then on every output sample of the stream was NaN.
TEST(EngineFuzzRegression, HugeFiniteFloatInputLeavesTheStreamFinite) {
  const WaveFormat f = test::MakeFormat(32, 1, 8000);
  Engine e;
  ParamBlock p;
  for (float& v : p.values) v = 1.0f;
  p[kBypass] = 0.0f;
  e.SetParams(&p);
  ASSERT_EQ(e.Open(&f, &f), kOk);
  e.Close();
  ASSERT_EQ(e.Open(&f, &f), kOk);

  constexpr uint32_t kFrames = 4096;
  std::vector<float> out(kFrames);
  auto feed = [&](const std::vector<float>& in, int32_t mode) {
    uint32_t done = 0;
    int64_t bad = 0;
    for (int32_t call = 0; call < 4 && done < in.size(); ++call) {
      uint32_t n = static_cast<uint32_t>(in.size()) - done, m = kFrames;
      e.ProcessBuffer(call == 0 ? mode : ModeContinue, reinterpret_cast<const uint8_t*>(in.data() + done), &n,
                      reinterpret_cast<uint8_t*>(out.data()), &m);
      for (uint32_t i = 0; i < m; ++i) {
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0f) ++bad;
      }
      done += n;
    }
    EXPECT_EQ(done, in.size());
    return bad;
  };
  EXPECT_EQ(feed(ScriptNoise(kFrames, 8000, 255.0f / 64.0f), ModeDiscontinuity), 0);
  std::vector<float> raw(kFrames, 0.0f);
  const float found[] = {2.350997389695054e-38f,  3.615350037958028e-43f,  -1.7412919196637764e+38f,
                         1.1213190311527186e-41f, 1.7950633328000907e-42f, 2.369495930722606e-38f};
  std::copy(std::begin(found), std::end(found), raw.begin());
  EXPECT_EQ(feed(raw, ModeContinue), 0);
  // And the stream goes on carrying sound, not just silence.
  EXPECT_EQ(feed(ScriptNoise(kFrames, 9, 0.5f), ModeContinue), 0);
  float loudest = 0.0f;
  for (float x : out) loudest = std::max(loudest, std::fabs(x));
  EXPECT_GT(loudest, 0.01f);
}

// 8-bit stereo at 3079 Hz with the default settings: the high-band crossover
// at 2500 Hz lay above half the rate, its allpasses were unstable, and within
// a few thousand frames the chain was infinite; converting its NaN to 8 bits
// was undefined. Likewise the bass crossover below 300 Hz. Every rate around
// and below those points now stays finite, in each exciter and in the engine.
TEST(EngineFuzzRegression, RatesBelowTheCrossoversStayFinite) {
  const uint32_t rates[] = {1, 150, 299, 300, 325, 3079, 4999, 5000, 5001, 5430};
  for (uint32_t rate : rates) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      const std::vector<float> in = ScriptNoise(1024, rate, 0.9f);
      const int32_t frames = 1024 / channels;
      std::vector<float> out(1024);
      BassExciter bass(static_cast<int32_t>(rate), 4, channels);
      bass.SetDrive(1.0f);
      ExciterStage exciter(static_cast<int32_t>(rate), 4, channels);
      exciter.SetExcite(1.0f);
      bool finite = true;
      for (int32_t block = 0; block < 40; ++block) {
        bass.Process(in.data(), out.data(), static_cast<int16_t>(channels), frames);
        for (float x : out) finite = finite && std::isfinite(x);
        exciter.Process(in.data(), out.data(), static_cast<int16_t>(channels), frames);
        for (float x : out) finite = finite && std::isfinite(x);
      }
      EXPECT_TRUE(finite) << rate << " Hz, " << channels << " channels";
    }

    // The engine as the fuzz input drove it: 8-bit stereo, default settings,
    // the tail and then more input.
    const WaveFormat f = test::MakeFormat(8, 2, rate);
    Engine e;
    ParamBlock p = ParamBlock::Defaults();
    e.SetParams(&p);
    ASSERT_EQ(e.Open(&f, &f), kOk);
    std::vector<uint8_t> pcm(4080 * 2);
    e.BeginTail();
    Result r = kOk;
    for (int32_t call = 0; call < 4 && r != kTailDone; ++call) {
      uint32_t n = 0, m = 4080;
      r = e.ProcessBuffer(ModeContinue, pcm.data(), &n, pcm.data(), &m);
    }
    EXPECT_EQ(r, kTailDone);
    const std::vector<float> noise = ScriptNoise(4080 * 2, 1, 1.0f);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<uint8_t>(128 + static_cast<int32_t>(noise[i] * 127.0f));
    std::vector<uint8_t> out(pcm.size());
    for (int32_t call = 0; call < 8; ++call) {
      uint32_t n = 4080, m = 4080;
      e.ProcessBuffer(ModeContinue, pcm.data(), &n, out.data(), &m);
      EXPECT_TRUE(std::isfinite(e.PeakLeft()) && std::isfinite(e.PeakRight())) << rate << " Hz, call " << call;
    }
  }
}

TEST(EngineFuzzRegression, FloatInputIsLimitedFarAboveFullScale) {
  const float limit = convert::kFloatInputLimit;
  struct Case {
    float in, out;
  } cases[] = {
      {2.0f, 2.0f},
      {-100.0f, -100.0f},
      {limit, limit},
      {std::numeric_limits<float>::max(), limit},
      {-1.7412919196637764e+38f, -limit},
      {1.5e6f, limit},
  };
  for (const Case& c : cases) EXPECT_EQ(convert::InFloat(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veltrane
