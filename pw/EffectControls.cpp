#include "pw/EffectControls.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/ParamAssignment.h"
#include "engine/ParamUnits.h"

namespace veltrane {

namespace {

bool TakesValue(PortRole role) {
  return role == PortRole::Control || role == PortRole::Enabled;
}

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Does the symbol set hold exactly the control ports of `layout`?
bool Matches(const PortLayout& layout, const std::map<std::string, float>& symbols) {
  size_t controls = 0;
  for (uint32_t i = 0; i < layout.Count(); ++i) {
    const PortInfo& port = layout.Port(i);
    if (!TakesValue(port.role)) continue;
    ++controls;
    if (symbols.count(port.symbol) == 0) return false;
  }
  return controls == symbols.size();
}

}  // namespace

std::vector<EffectPlugin> EffectControls::FindPlugins(const std::vector<NodeControl>& controls) {
  // Grouped by graph node, in the order the node lists them.
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, float>> groups;
  for (const NodeControl& control : controls) {
    const size_t colon = control.key.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::string prefix = control.key.substr(0, colon);
    if (groups.count(prefix) == 0) order.push_back(prefix);
    groups[prefix][control.key.substr(colon + 1)] = control.value;
  }
  std::vector<EffectPlugin> found;
  for (const std::string& prefix : order) {
    const std::map<std::string, float>& symbols = groups[prefix];
    const PortLayout* layout = nullptr;
    const char* uri = nullptr;
    if (Matches(PortLayout::Stereo(), symbols)) {
      layout = &PortLayout::Stereo();
      uri = kStereoUri;
    } else if (Matches(PortLayout::Mono(), symbols)) {
      layout = &PortLayout::Mono();
      uri = kMonoUri;
    } else {
      continue;
    }
    EffectPlugin plugin;
    plugin.prefix = prefix;
    plugin.layout = layout;
    plugin.uri = uri;
    for (uint32_t i = 0; i < layout->Count(); ++i) {
      const PortInfo& port = layout->Port(i);
      if (TakesValue(port.role)) plugin.ports.emplace_back(i, symbols.at(port.symbol));
    }
    found.push_back(plugin);
  }
  return found;
}

int32_t EffectControls::PortFor(const PortLayout& layout, int32_t field) {
  for (uint32_t i = 0; i < layout.Count(); ++i) {
    const PortInfo& port = layout.Port(i);
    if (TakesValue(port.role) && port.field == field) return static_cast<int32_t>(i);
  }
  return -1;
}

float EffectControls::Normalised(const PortInfo& port, float value) {
  if (port.role == PortRole::Enabled) {
    // As the plugin reads it: a NaN leaves the effect running.
    if (value != value) return 0.0f;
    return value > 0.0f ? 0.0f : 1.0f;
  }
  return UnitToNormalised(port.field, value);
}

float EffectControls::PortValue(const PortInfo& port, float v) {
  if (port.role == PortRole::Enabled) return v != 0.0f ? 0.0f : 1.0f;
  const ParamUnitInfo& info = kParamUnits[port.field];
  if (info.unit == ParamUnit::Switch) return v != 0.0f ? 1.0f : 0.0f;
  // The listing's text for `v` is the shortest in the unit that the parser
  // reads back as exactly `v`, and the parser reads "+3 dB" as the port value
  // 3 would be read: so its number is the plainest port value for `v`.
  const std::string text = ParamAssignment::FormatValue(port.field, v);
  const char* symbol = UnitSymbol(info.unit);
  if (*symbol != '\0' && text.size() > std::strlen(symbol) &&
      text.compare(text.size() - std::strlen(symbol), std::string::npos, symbol) == 0) {
    const float x = static_cast<float>(std::strtod(text.c_str(), nullptr));
    if (SameBits(UnitToNormalised(port.field, x), v)) return x;
  }
  // No unit text gives `v`: the plain inverse, which the plugin maps back
  // to `v` as well (the tests check every port).
  return NormalisedToUnit(port.field, v);
}

}  // namespace veltrane
