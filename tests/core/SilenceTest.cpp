// Long digital silence through the stages with double-precision recursions.
// Silence reaches the bass exciter as a constant (the input offset), and the
// bands after it as exact zeros; in both cases a section's inputs cancel and
// its outputs only decay. Left alone, double arithmetic takes them into the
// subnormal range and rounding can hold them there for good, and every sample
// of the silence then costs many times more (the engine benchmark on silence
// shows the cost; here the state itself is checked). The histories must
// decay to exact zeros without ever holding a subnormal number, at every rate,
// from a cold start and after music.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SampleConvert.h"
#include "stages/BassExciter.h"
#include "stages/BiquadCore.h"
#include "stages/EqBand.h"
#include "support/StageHarness.h"

namespace veltrane {
namespace {

constexpr int32_t kBlockSamples = 1024;
constexpr uint32_t kRates[] = {8000, 44100, 384000};
// Long enough for the slowest section, the 40 Hz highpass, to decay from full
// scale through the whole double range: about 77 decades a second.
constexpr double kSilenceSeconds = 6.0;

bool Subnormal(double v) {
  return std::fpclassify(v) == FP_SUBNORMAL;
}

std::string Subnormals(const BiquadCore::History& h) {
  std::string which;
  if (Subnormal(h.x1) || Subnormal(h.x2)) which += " input";
  if (Subnormal(h.y1) || Subnormal(h.y2)) which += " output";
  return which;
}

// Feeds `lead` (half a second of noise, or nothing) and then silence made of
// `silence` samples to the stage in engine-sized blocks, checking the
// section's histories after every block. Returns the final histories.
template <class Stage, class CoreOf>
std::vector<BiquadCore::History> RunIntoSilence(Stage& stage, CoreOf core, uint32_t rate, int16_t channels, bool lead,
                                                float silence, const std::string& where) {
  const int32_t blockFrames = kBlockSamples / channels;
  const int32_t leadFrames = lead ? static_cast<int32_t>(rate / 2) : 0;
  const int32_t frames = leadFrames + static_cast<int32_t>(kSilenceSeconds * rate);
  const std::vector<float> noise = test::Noise(leadFrames * channels + 1, rate + channels, 0.5f);
  std::vector<float> in(kBlockSamples), out(kBlockSamples);
  for (int32_t f = 0; f < frames; f += blockFrames) {
    for (int32_t i = 0; i < blockFrames * channels; ++i) {
      const int32_t s = f * channels + i;
      in[static_cast<size_t>(i)] = s < leadFrames * channels ? noise[static_cast<size_t>(s)] : silence;
    }
    stage.Process(in.data(), out.data(), channels, blockFrames);
    for (int32_t c = 0; c < channels; ++c) {
      const std::string bad = Subnormals(core(stage).ChannelHistory(c));
      if (!bad.empty()) {
        ADD_FAILURE() << where << ": subnormal" << bad << " history in channel " << c << " at "
                      << static_cast<double>(f) / rate << " s";
        return {};
      }
    }
  }
  std::vector<BiquadCore::History> last;
  for (int32_t c = 0; c < channels; ++c) last.push_back(core(stage).ChannelHistory(c));
  return last;
}

std::string Where(const char* stage, uint32_t rate, int16_t channels, bool lead) {
  return std::string(stage) + ", " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch" +
         (lead ? ", after noise" : ", from the start");
}

// The constant a silent 16-bit stream enters the chain as.
const float kOffsetSilence = convert::In16(0);

TEST(Silence, BassExciterHighpassDecaysToZeroWithoutSubnormals) {
  for (uint32_t rate : kRates) {
    for (int16_t channels : {int16_t{1}, int16_t{2}}) {
      for (bool lead : {false, true}) {
        for (float drive : {0.0f, 1.0f}) {
          const std::string where = Where("bass exciter", rate, channels, lead) + ", drive " + std::to_string(drive);
          BassExciter stage(static_cast<int32_t>(rate), 2, channels);
          stage.SetDrive(drive);
          const auto history = RunIntoSilence(
              stage, [](const BassExciter& s) -> const BiquadCore& { return s.Highpass(); }, rate, channels, lead,
              kOffsetSilence, where);
          ASSERT_EQ(history.size(), static_cast<size_t>(channels)) << where;
          for (const BiquadCore::History& h : history) {
            EXPECT_EQ(h.y1, 0.0) << where;
            EXPECT_EQ(h.y2, 0.0) << where;
          }
        }
      }
    }
  }
}

// The bands see exact zeros after the bass exciter in the chain, and the
// offset itself when they run on their own; a band passes a constant, so
// there its outputs settle on the constant instead.
TEST(Silence, EqBandsSettleWithoutSubnormals) {
  struct Band {
    float frequency;
    float gainDb;
  };
  for (uint32_t rate : kRates) {
    for (int16_t channels : {int16_t{1}, int16_t{2}}) {
      for (bool lead : {false, true}) {
        for (Band band : {Band{400.0f, -10.0f}, Band{400.0f, 10.0f}, Band{1000.0f, -10.0f}, Band{1000.0f, 10.0f}}) {
          for (float silence : {0.0f, kOffsetSilence}) {
            const std::string where = Where("band", rate, channels, lead) + " at " + std::to_string(band.frequency) +
                                      " Hz " + std::to_string(band.gainDb) + " dB on " +
                                      (silence == 0.0f ? "zeros" : "the offset");
            EqBand stage(static_cast<int32_t>(rate), 2, channels);
            stage.SetGain(band.gainDb);
            stage.SetFrequency(band.frequency);
            stage.SetQ(1.0f);
            stage.Reinit();
            stage.Reset();
            const auto history = RunIntoSilence(
                stage, [](const EqBand& s) -> const BiquadCore& { return s.Core(); }, rate, channels, lead, silence,
                where);
            ASSERT_EQ(history.size(), static_cast<size_t>(channels)) << where;
            for (const BiquadCore::History& h : history) {
              if (silence == 0.0f) {
                EXPECT_EQ(h.y1, 0.0) << where;
              } else {
                EXPECT_FLOAT_EQ(static_cast<float>(h.y1), silence) << where;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltrane
