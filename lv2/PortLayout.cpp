#include "lv2/PortLayout.h"

#include <array>
#include <cstring>

#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

constexpr int32_t kNoField = -1;

// Both plugins' ports in one list, in port-index order: audio first, then
// the controls in the order a host lists them (grouped as the panel groups
// them), then the outputs. Each row names its symbol in the stereo plugin
// and in the mono one, where it has one there: the widener passes mono
// through untouched, so the mono plugin offers no stereo controls, and it has
// one input, one output, one volume and one meter. The reserved fields and
// the panel's link switch have no port: they live only in the saved state.
struct PortRow {
  const char* stereo;
  const char* mono;  // null: not a port of the mono plugin
  PortRole role;
  int32_t field;
  int32_t channel;
};

constexpr PortRow kPorts[] = {
    {"inLeft", "in", PortRole::AudioIn, kNoField, 0},
    {"inRight", nullptr, PortRole::AudioIn, kNoField, 1},
    {"outLeft", "out", PortRole::AudioOut, kNoField, 0},
    {"outRight", nullptr, PortRole::AudioOut, kNoField, 1},
    {"enabled", "enabled", PortRole::Enabled, kBypass, 0},
    {"bass", "bass", PortRole::Control, kBass, 0},
    {"excite", "excite", PortRole::Control, kExcite, 0},
    {"eqLow", "eqLow", PortRole::Control, kEqLow, 0},
    {"eqHigh", "eqHigh", PortRole::Control, kEqHigh, 0},
    {"eqOn", "eqOn", PortRole::Control, kEqOn, 0},
    {"reverbFeedback", "reverbFeedback", PortRole::Control, kReverbFeedback, 0},
    {"reverbDiffusion", "reverbDiffusion", PortRole::Control, kReverbDiffusion, 0},
    {"reverbMix", "reverbMix", PortRole::Control, kReverbMix, 0},
    {"reverbOn", "reverbOn", PortRole::Control, kReverbOn, 0},
    {"stereo", nullptr, PortRole::Control, kStereo, 0},
    {"stereoOn", nullptr, PortRole::Control, kStereoOn, 0},
    {"limit", "limit", PortRole::Control, kLimit, 0},
    {"limitOn", "limitOn", PortRole::Control, kLimitOn, 0},
    {"volumeLeft", "volume", PortRole::Control, kVolumeLeft, 0},
    {"volumeRight", nullptr, PortRole::Control, kVolumeRight, 1},
    {"peakLeft", "peak", PortRole::Peak, kNoField, 0},
    {"peakRight", nullptr, PortRole::Peak, kNoField, 1},
    {"latency", "latency", PortRole::Latency, kNoField, 0},
};
constexpr size_t kStereoCount = sizeof kPorts / sizeof kPorts[0];

constexpr size_t CountMono() {
  size_t count = 0;
  for (const PortRow& row : kPorts) count += row.mono != nullptr ? 1 : 0;
  return count;
}
constexpr size_t kMonoCount = CountMono();

template <size_t kCount>
constexpr std::array<PortInfo, kCount> Ports(bool mono) {
  std::array<PortInfo, kCount> ports{};
  size_t at = 0;
  for (const PortRow& row : kPorts) {
    if (mono && row.mono == nullptr) continue;
    ports[at++] = PortInfo{mono ? row.mono : row.stereo, row.role, row.field, row.channel};
  }
  return ports;
}
constexpr std::array<PortInfo, kStereoCount> kStereoPorts = Ports<kStereoCount>(false);
constexpr std::array<PortInfo, kMonoCount> kMonoPorts = Ports<kMonoCount>(true);

}  // namespace

const PortLayout& PortLayout::Stereo() {
  static const PortLayout layout(2, kStereoPorts.data(), static_cast<uint32_t>(kStereoPorts.size()));
  return layout;
}

const PortLayout& PortLayout::Mono() {
  static const PortLayout layout(1, kMonoPorts.data(), static_cast<uint32_t>(kMonoPorts.size()));
  return layout;
}

int32_t PortLayout::Find(const char* symbol) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (std::strcmp(ports_[i].symbol, symbol) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace veltrane
