// The plugin's run on a silent tail, in a host that watches the SSE unit's
// flags (MXCSR): cleared before every run, read after it. The plugin runs
// with flush-to-zero and denormals-are-zero, so no run reads a subnormal
// operand (the denormal flag) and no sample it writes is subnormal (the
// underflow flag still marks tiny results, now replaced by zero in the
// processor's fast path; its count is reported). The engine in the file
// tools' IEEE mode, on the same input, keeps computing with subnormals for as
// long as the silence lasts. And the caller's mode is the caller's again
// after every run, whatever it was, with the caller's flags still raised.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/Engine.h"
#include "engine/ParamUnits.h"
#include "lv2/PluginHost.h"
#include "support/Formats.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

#if defined(__SSE2__)
using test::PluginHost;
using test::PluginInstance;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kRunFrames = 512;
constexpr uint32_t kMusicSeconds = 2;
constexpr uint32_t kSilenceSeconds = 20;
constexpr uint32_t kDenormalFlag = 0x0002;
constexpr uint32_t kUnderflowFlag = 0x0010;
constexpr uint32_t kStatusFlags = 0x003f;
constexpr uint32_t kFlushModes = 0x8040;  // flush-to-zero, denormals-are-zero

PluginHost& Host() {
  static PluginHost host(VELTRANE_LV2_BUNDLE);
  return host;
}

// The demo setting, every group on.
const test::ControlSetting kDemo[] = {{kBass, "bass", 60},
                                      {kExcite, "excite", 50},
                                      {kStereo, "stereo", 50},
                                      {kReverbFeedback, "reverbFeedback", 40},
                                      {kReverbDiffusion, "reverbDiffusion", 60},
                                      {kReverbMix, "reverbMix", 25},
                                      {kLimit, "limit", 4}};

// Music, then digital silence, interleaved stereo.
std::vector<float> MusicThenSilence() {
  std::vector<float> in = test::TestSignal(kRate, 5).FramesFloat(kMusicSeconds * kRate, 2);
  const size_t runs = (size_t{kMusicSeconds + kSilenceSeconds} * kRate + kRunFrames - 1) / kRunFrames;
  in.resize(runs * kRunFrames * 2, 0.0f);
  return in;
}

struct Watched {
  std::vector<float> output;          // interleaved
  std::vector<uint32_t> silentFlags;  // the flags each run on the silence raised
};

// Runs `in` through the plugin in runs of kRunFrames, clearing the flags
// before each run and reading them after, with the caller's mode `mode`.
Watched RunPlugin(const std::vector<float>& in, uint32_t mode) {
  Watched w;
  PluginInstance plugin(Host(), PluginHost::kStereoUri, kRate);
  EXPECT_TRUE(plugin.Ok());
  if (!plugin.Ok()) return w;
  test::SetControls(plugin, kDemo);
  plugin.Activate();
  const uint32_t saved = _mm_getcsr();
  const size_t frames = in.size() / 2;
  for (size_t f = 0; f < frames; f += kRunFrames) {
    for (uint32_t i = 0; i < kRunFrames; ++i) {
      plugin.Input(0)[i] = in[2 * (f + i)];
      plugin.Input(1)[i] = in[2 * (f + i) + 1];
    }
    _mm_setcsr(mode);
    plugin.Run(kRunFrames);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~kStatusFlags, mode & ~kStatusFlags) << "the caller's mode, after the run at frame " << f;
    if (f >= size_t{kMusicSeconds} * kRate) w.silentFlags.push_back(after & (kDenormalFlag | kUnderflowFlag));
    for (uint32_t i = 0; i < kRunFrames; ++i) {
      w.output.push_back(plugin.Output(0)[i]);
      w.output.push_back(plugin.Output(1)[i]);
    }
  }
  plugin.Deactivate();
  return w;
}

// The engine as the command-line tool runs it (IEEE arithmetic), on the
// same input and the same settings, in the same runs, every frame out.
Watched RunEngine(const std::vector<float>& in) {
  Watched w;
  const WaveFormat format = test::MakeFormat(32, 2, kRate);
  Engine engine;
  const ParamBlock params = test::EngineParams(kDemo);
  engine.SetParams(&params);
  EXPECT_EQ(engine.Open(&format, &format), kOk);
  engine.SkipLatencyDiscard();
  std::vector<float> out(kRunFrames * 2);
  const uint32_t saved = _mm_getcsr();
  const size_t frames = in.size() / 2;
  for (size_t f = 0; f < frames; f += kRunFrames) {
    uint32_t n = kRunFrames, m = kRunFrames;
    _mm_setcsr(saved & ~kStatusFlags);
    engine.ProcessBuffer(f == 0 ? ModeDiscontinuity : ModeContinue, reinterpret_cast<const uint8_t*>(in.data() + 2 * f),
                         &n, reinterpret_cast<uint8_t*>(out.data()), &m);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(m, kRunFrames);
    if (f >= size_t{kMusicSeconds} * kRate) w.silentFlags.push_back(after & (kDenormalFlag | kUnderflowFlag));
    w.output.insert(w.output.end(), out.begin(), out.end());
  }
  engine.Close();
  return w;
}

size_t CountWith(const std::vector<uint32_t>& flags, uint32_t flag) {
  size_t n = 0;
  for (uint32_t f : flags) n += (f & flag) != 0;
  return n;
}

// The last run that raised `flag`, +1 (0: none did).
size_t LastWith(const std::vector<uint32_t>& flags, uint32_t flag) {
  size_t last = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] & flag) last = i + 1;
  }
  return last;
}

size_t Subnormals(const std::vector<float>& samples) {
  size_t n = 0;
  for (float s : samples) n += std::fpclassify(s) == FP_SUBNORMAL;
  return n;
}
#endif

TEST(Lv2Subnormal, SilentTailRaisesNoDenormalFlagAndLeavesTheCallersMode) {
#if !defined(__SSE2__)
  GTEST_SKIP() << "no MXCSR on this processor";
#else
  const std::vector<float> in = MusicThenSilence();
  const uint32_t host = _mm_getcsr() & ~kStatusFlags;
  const Watched engine = RunEngine(in);
  const Watched plugin = RunPlugin(in, host);
  const size_t runs = engine.silentFlags.size();
  ASSERT_EQ(plugin.silentFlags.size(), runs);
  std::printf(
      "%zu silent runs of %u frames after %u s of music:\n"
      "  engine, IEEE:   denormal flag in %zu, underflow in %zu, last flagged run %zu; %zu subnormal samples out\n"
      "  plugin:         denormal flag in %zu, underflow in %zu, last flagged run %zu; %zu subnormal samples out\n",
      runs, kRunFrames, kMusicSeconds, CountWith(engine.silentFlags, kDenormalFlag),
      CountWith(engine.silentFlags, kUnderflowFlag), LastWith(engine.silentFlags, kDenormalFlag | kUnderflowFlag),
      Subnormals(engine.output), CountWith(plugin.silentFlags, kDenormalFlag),
      CountWith(plugin.silentFlags, kUnderflowFlag), LastWith(plugin.silentFlags, kDenormalFlag | kUnderflowFlag),
      Subnormals(plugin.output));

  // The host's view of the plugin: no run reads a subnormal operand, none is
  // written; the same chain in IEEE mode reads them to the end of the silence.
  EXPECT_EQ(CountWith(plugin.silentFlags, kDenormalFlag), 0u);
  EXPECT_EQ(Subnormals(plugin.output), 0u);
  EXPECT_GT(CountWith(engine.silentFlags, kDenormalFlag), runs / 2);
  EXPECT_EQ(LastWith(engine.silentFlags, kDenormalFlag), runs);

  // The music is the tool's, bit for bit; on the silence, where the tool
  // computes with subnormal numbers, a sample may differ from the tool's by
  // what the flushed values could carry through the chain's gains: a few
  // times the smallest normal float (1.2e-38, -758 dB), never more than 16.
  ASSERT_EQ(plugin.output.size(), engine.output.size());
  const size_t musicSamples = size_t{kMusicSeconds} * kRate * 2;
  size_t differing = 0;
  size_t firstDiffering = 0;
  float largest = 0.0f;
  for (size_t k = 0; k < engine.output.size(); ++k) {
    if (plugin.output[k] == engine.output[k]) continue;
    if (differing++ == 0) firstDiffering = k;
    const float difference = std::fabs(plugin.output[k] - engine.output[k]);
    largest = std::fmax(largest, difference);
    ASSERT_GE(k, musicSamples) << "the music itself is the tool's: sample " << k;
    ASSERT_LE(difference, 16 * FLT_MIN) << "sample " << k;
  }
  std::printf("  %zu of %zu output samples differ from the tool's, from frame %zu on, by at most %g\n", differing,
              engine.output.size(), firstDiffering / 2, static_cast<double>(largest));

  // Whatever mode the host runs in (rounding towards zero; its own
  // flush-to-zero; flags already raised), the run leaves it as it was and
  // keeps the flags the host had.
  const uint32_t modes[] = {host | 0x6000, host | kFlushModes, host | 0x0020 | 0x0001};
  for (uint32_t mode : modes) {
    SCOPED_TRACE(testing::Message() << "host mode 0x" << std::hex << mode);
    const uint32_t saved = _mm_getcsr();
    PluginInstance p(Host(), PluginHost::kStereoUri, kRate);
    ASSERT_TRUE(p.Ok());
    p.Activate();
    _mm_setcsr(mode);
    p.Run(kRunFrames);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~kStatusFlags, mode & ~kStatusFlags);
    EXPECT_EQ(after & mode & kStatusFlags, mode & kStatusFlags) << "the host's flags are still raised";
    p.Deactivate();
  }
#endif
}

}  // namespace
}  // namespace veltrane
