#include "lv2/PortLayout.h"

#include <cstring>

#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

constexpr int32_t kNoField = -1;

// Audio first, then the controls in the order a host lists them (grouped as
// the panel groups them), then the outputs. The reserved fields and the
// panel's link switch have no port: they live only in the saved state.
const PortInfo kStereoPorts[] = {
    {"inLeft", PortRole::AudioIn, kNoField, 0},
    {"inRight", PortRole::AudioIn, kNoField, 1},
    {"outLeft", PortRole::AudioOut, kNoField, 0},
    {"outRight", PortRole::AudioOut, kNoField, 1},
    {"enabled", PortRole::Enabled, kBypass, 0},
    {"bass", PortRole::Control, kBass, 0},
    {"excite", PortRole::Control, kExcite, 0},
    {"eqLow", PortRole::Control, kEqLow, 0},
    {"eqHigh", PortRole::Control, kEqHigh, 0},
    {"eqOn", PortRole::Control, kEqOn, 0},
    {"reverbFeedback", PortRole::Control, kReverbFeedback, 0},
    {"reverbDiffusion", PortRole::Control, kReverbDiffusion, 0},
    {"reverbMix", PortRole::Control, kReverbMix, 0},
    {"reverbOn", PortRole::Control, kReverbOn, 0},
    {"stereo", PortRole::Control, kStereo, 0},
    {"stereoOn", PortRole::Control, kStereoOn, 0},
    {"limit", PortRole::Control, kLimit, 0},
    {"limitOn", PortRole::Control, kLimitOn, 0},
    {"volumeLeft", PortRole::Control, kVolumeLeft, 0},
    {"volumeRight", PortRole::Control, kVolumeRight, 1},
    {"peakLeft", PortRole::Peak, kNoField, 0},
    {"peakRight", PortRole::Peak, kNoField, 1},
    {"latency", PortRole::Latency, kNoField, 0},
};

// The widener passes mono through untouched, so the mono plugin offers no
// stereo controls; one volume and one meter.
const PortInfo kMonoPorts[] = {
    {"in", PortRole::AudioIn, kNoField, 0},
    {"out", PortRole::AudioOut, kNoField, 0},
    {"enabled", PortRole::Enabled, kBypass, 0},
    {"bass", PortRole::Control, kBass, 0},
    {"excite", PortRole::Control, kExcite, 0},
    {"eqLow", PortRole::Control, kEqLow, 0},
    {"eqHigh", PortRole::Control, kEqHigh, 0},
    {"eqOn", PortRole::Control, kEqOn, 0},
    {"reverbFeedback", PortRole::Control, kReverbFeedback, 0},
    {"reverbDiffusion", PortRole::Control, kReverbDiffusion, 0},
    {"reverbMix", PortRole::Control, kReverbMix, 0},
    {"reverbOn", PortRole::Control, kReverbOn, 0},
    {"limit", PortRole::Control, kLimit, 0},
    {"limitOn", PortRole::Control, kLimitOn, 0},
    {"volume", PortRole::Control, kVolumeLeft, 0},
    {"peak", PortRole::Peak, kNoField, 0},
    {"latency", PortRole::Latency, kNoField, 0},
};

}  // namespace

const PortLayout& PortLayout::Stereo() {
  static const PortLayout layout(2, kStereoPorts, sizeof kStereoPorts / sizeof kStereoPorts[0]);
  return layout;
}

const PortLayout& PortLayout::Mono() {
  static const PortLayout layout(1, kMonoPorts, sizeof kMonoPorts / sizeof kMonoPorts[0]);
  return layout;
}

int32_t PortLayout::Find(const char* symbol) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (std::strcmp(ports_[i].symbol, symbol) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace veltrane
