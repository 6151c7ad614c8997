#pragma once
// PluginPresets: the presets a Veltrane plugin ships (presets.ttl in its
// bundle), read through lilv from where LV2 hosts look for the bundle
// (LV2_PATH, else the standard places), and, failing that, from the bundle
// installed beside this program (<prefix>/lib/lv2/veltrane.lv2).
#include <string>
#include <utility>
#include <vector>

namespace veltrane {

struct PluginPreset {
  std::string label;                                 // "Warm"
  std::vector<std::pair<std::string, float>> ports;  // port symbol, value in the port's units
};

class PluginPresets {
 public:
  // The presets of the plugin `uri`, in the bundle's order; `error` says why
  // when none can be read (no bundle found).
  static bool Load(const char* uri, const std::string& programPath, std::vector<PluginPreset>* out, std::string* error);
};

}  // namespace veltrane
