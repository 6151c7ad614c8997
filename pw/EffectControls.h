#pragma once
// EffectControls: the tool's parameters (names, units, normalised values) as
// the control ports of the plugin running inside PipeWire's filter-chain.
//
// A filter-chain node lists each control of each plugin in its graph as
// "<graph node>:<port symbol>" with the port's value, in the port's own
// units: percent, dB, 0/1 for switches, and the inverted bypass switch as
// "enabled". The tool's values are normalised 0..1 (ParamUnits); the mapping
// here is the plugin's own (PortLayout, ParamUnits), chosen so that the value
// written to a port reads back in the plugin as exactly the normalised value
// the tool's parser made of the typed text.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lv2/PortLayout.h"

namespace veltrane {

// One named value of a filter-chain node's control list.
struct NodeControl {
  std::string key;  // "<graph node>:<port symbol>"
  float value = 0.0f;
};

// One Veltrane plugin found among a node's controls.
struct EffectPlugin {
  std::string prefix;  // the graph node's name ("veltrane" in the shipped file)
  const PortLayout* layout = nullptr;
  const char* uri = nullptr;                      // the plugin's LV2 URI
  std::vector<std::pair<uint32_t, float>> ports;  // port index in `layout`, value
};

class EffectControls {
 public:
  // The Veltrane plugins among `controls`: every graph node whose controls
  // are exactly one of our plugins' control ports (the stereo plugin's, else
  // the mono plugin's). Other plugins in the same graph are left alone.
  static std::vector<EffectPlugin> FindPlugins(const std::vector<NodeControl>& controls);

  // The index in `layout` of the control port that carries `field`, or -1
  // (the panel's link switch and the reserved fields have no port; the mono
  // plugin has no right volume).
  static int32_t PortFor(const PortLayout& layout, int32_t field);

  // The value to write to `port` for the normalised `v`: one the plugin maps
  // back to exactly `v`, the plainest such (3 for "+3dB", not 2.9999998).
  static float PortValue(const PortInfo& port, float v);

  // The normalised value the plugin makes of `value` on `port`.
  static float Normalised(const PortInfo& port, float value);

  static constexpr const char* kStereoUri = "urn:veltrane:enhancer:stereo";
  static constexpr const char* kMonoUri = "urn:veltrane:enhancer:mono";
};

}  // namespace veltrane
