#pragma once
// The engine's golden streams: fixed settings, inputs and stream patterns
// whose output checksums are committed here. Any change to what the effect
// sounds like changes one of them: update them only for an intended change of
// the sound. The golden test runs them through the engine itself; the stage
// pipeline's test runs the same streams through its threads, so both must
// reproduce these numbers.
#include <cstdint>
#include <vector>

#include "engine/ParamBlock.h"
#include "support/ParamSettings.h"

namespace veltrane {
namespace test {

struct GoldenCase {
  const char* name;
  uint16_t bits, channels;
  uint32_t rate;
  ParamBlock params;
  std::vector<bool> bypassPerStream;  // one stream per entry
  uint64_t expected;                  // 0 where no checksum is committed
};

// Every group on, every level away from its default.
inline ParamBlock GoldenSettings() {
  return test::ParamsWith({{kBass, 0.6f},
                           {kExcite, 0.5f},
                           {kStereo, 0.7f},
                           {kEqLow, 0.7f},
                           {kEqHigh, 0.35f},
                           {kReverbFeedback, 0.5f},
                           {kReverbDiffusion, 0.4f},
                           {kReverbMix, 0.3f},
                           {kLimit, 0.3f},
                           {kVolumeLeft, 0.55f},
                           {kVolumeRight, 0.45f}});
}

inline const std::vector<GoldenCase>& GoldenCases() {
  static const std::vector<GoldenCase> cases = {
      {"16-bit stereo 44100, every group on", 16, 2, 44100, GoldenSettings(), {false, false}, 0x21e5d051db5bbe03ull},
      {"float mono 48000, every group on", 32, 1, 48000, GoldenSettings(), {false, false}, 0x877f337e551e0551ull},
      {"16-bit stereo 96000, bypass toggled between streams",
       16,
       2,
       96000,
       GoldenSettings(),
       {true, false, true, false},
       0xbc7bfb683afc00bfull},
  };
  return cases;
}

}  // namespace test
}  // namespace veltrane
