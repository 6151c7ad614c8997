// Minutes of audio through the whole engine at its most extreme settings:
// every group on, the reverberator's loop closed at full feedback (its tail
// never dies away and builds up while input arrives) with full diffusion (allpass
// coefficients up to 0.98), the limiter's full +20 dB of makeup gain, and the
// exciters and bands at their tops. The material cycles through music,
// music driven four times beyond full scale (a float stream may carry it),
// digital silence and very quiet music. Over the whole run no output sample
// may be NaN or infinite, the meters (taken before the output clips) must
// stay within the limiter's ceiling, and the loud passages must still come
// through, so a chain that has collapsed to silence does not pass either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/SampleConvert.h"
#include "stages/ReverbStage.h"
#include "support/Formats.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kCallFrames = 4410;  // 100 ms, as the filter's media samples carry
constexpr uint32_t kSectionSeconds = 10;
// The limiter's ceiling of 1.0, up to float rounding; the output gains are 1.
constexpr float kCeiling = 1.0f + 1e-5f;
// A loud passage at +20 dB comes out near full scale; far less means the
// chain has stopped passing signal.
constexpr float kAlive = 0.1f;

enum Section { kMusic, kDriven, kSilence, kQuiet, kSectionKinds };

float SectionLevel(int32_t section) {
  switch (section) {
    case kMusic:
      return 1.0f;
    case kDriven:
      return 4.0f;
    case kSilence:
      return 0.0f;
    default:
      return 0.01f;
  }
}

ParamBlock ExtremeParams(float mix) {
  ParamBlock p = ParamBlock::Defaults();
  for (int32_t field : {kBass, kExcite, kStereo, kEqLow, kEqHigh, kReverbFeedback, kReverbDiffusion, kLimit}) {
    p[field] = 1.0f;
  }
  p[kReverbMix] = mix;
  return p;
}

struct LongRun {
  const char* name;
  uint16_t channels;
  float mix;
  uint32_t seconds;
};

TEST(LongRun, ExtremeSettingsStayFiniteAndWithinTheCeiling) {
  const LongRun runs[] = {
      {"float stereo, reverb half wet", 2, 0.5f, 180},
      {"float mono, reverb fully wet", 1, 1.0f, 120},
  };
  for (const LongRun& run : runs) {
    const WaveFormat format = test::MakeFormat(32, run.channels, kRate);
    Engine engine;
    const ParamBlock params = ExtremeParams(run.mix);
    engine.SetParams(&params);
    // A second stream start, so the chain's full latency is discarded.
    ASSERT_EQ(engine.Open(&format, &format), kOk) << run.name;
    engine.Close();
    ASSERT_EQ(engine.Open(&format, &format), kOk) << run.name;

    test::TestSignal signal(kRate);
    std::vector<float> output(kCallFrames * run.channels);
    const uint32_t calls = run.seconds * kRate / kCallFrames;
    const uint32_t callsPerSection = kSectionSeconds * kRate / kCallFrames;
    uint64_t produced = 0;
    float sectionPeak = 0.0f;
    for (uint32_t call = 0; call < calls; ++call) {
      const int32_t section = static_cast<int32_t>(call / callsPerSection) % kSectionKinds;
      const double seconds = static_cast<double>(call) * kCallFrames / kRate;
      std::vector<float> input = signal.FramesFloat(kCallFrames, run.channels);
      for (float& x : input) x *= SectionLevel(section);

      // Like the filter with one media sample: offer what is left until all
      // of it is consumed (the first call only discards the latency).
      uint32_t done = 0;
      for (int32_t attempt = 0; done < kCallFrames; ++attempt) {
        ASSERT_LT(attempt, 2) << run.name << " at " << seconds << " s: no progress";
        uint32_t n = kCallFrames - done, m = kCallFrames;
        ASSERT_EQ(engine.ProcessBuffer(call == 0 && attempt == 0 ? ModeDiscontinuity : ModeContinue,
                                       reinterpret_cast<const uint8_t*>(input.data() + done * run.channels), &n,
                                       reinterpret_cast<uint8_t*>(output.data()), &m),
                  kOk)
            << run.name << " at " << seconds << " s";
        done += n;
        produced += m;
        for (uint32_t i = 0; i < m * run.channels; ++i) {
          ASSERT_TRUE(std::isfinite(output[i])) << run.name << ": sample " << i << " at " << seconds << " s";
        }
        const float peak = std::max(engine.PeakLeft(), engine.PeakRight());
        ASSERT_TRUE(std::isfinite(peak)) << run.name << " at " << seconds << " s";
        ASSERT_LE(peak, kCeiling) << run.name << " at " << seconds << " s";
        sectionPeak = std::max(sectionPeak, peak);
      }

      if ((call + 1) % callsPerSection == 0) {
        if (section == kMusic || section == kDriven) {
          EXPECT_GT(sectionPeak, kAlive) << run.name << ", section ending at " << seconds + 0.1 << " s";
        }
        sectionPeak = 0.0f;
      }
    }
    // Every frame came out but the chain's 1536 frames of latency.
    EXPECT_EQ(produced + 1536, static_cast<uint64_t>(calls) * kCallFrames) << run.name;
    engine.Close();
  }
}

// The engine test above cannot tell a lossless loop from one that gains a
// little on every trip: the limiter hides the growth for minutes, until the
// loop overflows and the chain turns to NaN. So the loop itself: at full
// feedback and diffusion, once the input stops, the wet tail keeps its level
// -- measured over ten-second windows for minutes -- neither building up nor
// dying away. One trip of the loop lasts 13106 frames, so a gain off by only
// 0.1% per trip moves a window's level by 3%.
TEST(LongRun, ReverbLoopAtFullFeedbackNeitherGrowsNorDecays) {
  constexpr uint32_t kMusicSeconds = 20;
  constexpr uint32_t kTailSeconds = 160;
  constexpr uint32_t kWindowSeconds = 10;
  constexpr uint32_t kChunk = 441;
  for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    auto reverb = std::make_unique<ReverbStage>(static_cast<int32_t>(kRate), 4, channels);
    reverb->SetFeedback(1.0f);
    reverb->SetDiffusion(1.0f);
    reverb->SetMix(1.0f);
    reverb->Reset();
    test::TestSignal signal(kRate);
    std::vector<float> output(kChunk * channels);
    std::vector<double> levels;
    for (uint32_t window = 0; window < (kMusicSeconds + kTailSeconds) / kWindowSeconds; ++window) {
      const bool music = window * kWindowSeconds < kMusicSeconds;
      double energy = 0.0;
      for (uint32_t chunk = 0; chunk < kWindowSeconds * kRate / kChunk; ++chunk) {
        std::vector<float> input = signal.FramesFloat(kChunk, channels);
        for (float& x : input) x = music ? x : convert::In16(0);
        reverb->Process(input.data(), output.data(), static_cast<int16_t>(channels), static_cast<int32_t>(kChunk));
        for (float y : output) {
          ASSERT_TRUE(std::isfinite(y)) << channels << " ch, window " << window;
          energy += static_cast<double>(y) * y;
        }
      }
      if (!music) levels.push_back(std::sqrt(energy / (kWindowSeconds * kRate * channels)));
    }
    ASSERT_GT(levels.front(), 0.1) << channels << " ch: the music left no tail";
    for (size_t i = 1; i < levels.size(); ++i) {
      EXPECT_NEAR(levels[i] / levels.front(), 1.0, 0.02)
          << channels << " ch, tail window " << i << ": " << levels[i] << " against " << levels.front();
    }
  }
}

}  // namespace
}  // namespace veltrane
