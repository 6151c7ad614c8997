/*
 * Asks lilv for the plugin with the given URI, first among the bundles LV2 hosts find and, if it
 * is absent there, in the bundle installed beside the program. Each preset related to the plugin
 * is loaded, restored as a lilv state and emitted port by port into a PluginPreset through a C
 * callback. That callback tells value types apart by small integer ids, so the state and the
 * callback have to share one UridMap.
 */
#include "pw/PluginPresets.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace veltrane {

namespace {

// The URID map lilv's state reader needs for the value types.
struct UridMap {
  std::vector<std::string> uris;
  // The handle is this object's own address, so a copy would still map into the original's `uris`.
  LV2_URID_Map map{this, &UridMap::Map};

  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    UridMap* self = static_cast<UridMap*>(handle);
    for (size_t i = 0; i < self->uris.size(); ++i) {
      // An id is the position plus one, because LV2 reserves 0 for a failed mapping: the first URI
      // gets 1, the second 2, and a repeated one gets the id it already has.
      if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    self->uris.push_back(uri);
    return static_cast<LV2_URID>(self->uris.size());
  }
};

struct Collect {
  UridMap* urids;
  PluginPreset* preset;
};

// A value whose type and size match none of the three cases leaves its port out of the preset,
// rather than setting it to 0.
void OnPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  Collect* collect = static_cast<Collect*>(data);
  float v = 0.0f;
  if (type == UridMap::Map(collect->urids, LV2_ATOM__Float) && size == sizeof(float)) {
    std::memcpy(&v, value, sizeof v);
  } else if (type == UridMap::Map(collect->urids, LV2_ATOM__Double) && size == sizeof(double)) {
    double d;
    std::memcpy(&d, value, sizeof d);
    v = static_cast<float>(d);
  } else if (type == UridMap::Map(collect->urids, LV2_ATOM__Int) && size == sizeof(int32_t)) {
    int32_t i;
    std::memcpy(&i, value, sizeof i);
    v = static_cast<float>(i);
  } else {
    return;
  }
  collect->preset->ports.emplace_back(symbol, v);
}

// <dir of this program>/../lib/lv2/veltrane.lv2/, where cmake --install puts
// the bundle beside bin/veltrane-pw.
std::string InstalledBundle(const std::string& programPath) {
  char resolved[PATH_MAX];
  // realpath follows symbolic links, so a link to the program leads to the directory of the real
  // binary. A path that does not resolve gives an empty string, and Load then skips the fallback.
  if (realpath(programPath.c_str(), resolved) == nullptr) return "";
  std::string path = resolved;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash) + "/../lib/lv2/veltrane.lv2/";
}

}  // namespace

// On failure `out` keeps what it held; it is cleared only once the plugin is found.
bool PluginPresets::Load(const char* uri, const std::string& programPath, std::vector<PluginPreset>* out,
                         std::string* error) {
  std::unique_ptr<LilvWorld, void (*)(LilvWorld*)> world(lilv_world_new(), lilv_world_free);
  lilv_world_load_all(world.get());
  auto node = [&](const char* text) {
    return std::unique_ptr<LilvNode, void (*)(LilvNode*)>(lilv_new_uri(world.get(), text), lilv_node_free);
  };
  const auto pluginUri = node(uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), pluginUri.get());
  if (plugin == nullptr) {
    const std::string bundle = InstalledBundle(programPath);
    if (!bundle.empty() && access((bundle + "manifest.ttl").c_str(), R_OK) == 0) {
      LilvNode* bundleUri = lilv_new_file_uri(world.get(), nullptr, bundle.c_str());
      lilv_world_load_bundle(world.get(), bundleUri);
      lilv_node_free(bundleUri);
      plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), pluginUri.get());
    }
  }
  if (plugin == nullptr) {
    *error = std::string("the LV2 bundle of ") + uri + " is not installed where LV2 hosts look (LV2_PATH" +
             (std::getenv("LV2_PATH") != nullptr ? std::string("=") + std::getenv("LV2_PATH") : std::string(" unset")) +
             ")";
    return false;
  }
  UridMap urids;
  const auto presetClass = node(LV2_PRESETS__Preset);
  const auto label = node("http://www.w3.org/2000/01/rdf-schema#label");
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass.get());
  out->clear();
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* resource = lilv_nodes_get(presets, i);
    // A preset's label and state often sit in a separate file that the manifest only points to, so
    // that file is loaded before either is queried.
    lilv_world_load_resource(world.get(), resource);
    PluginPreset preset;
    if (LilvNode* name = lilv_world_get(world.get(), resource, label.get(), nullptr)) {
      preset.label = lilv_node_as_string(name);
      lilv_node_free(name);
    }
    LilvState* state = lilv_state_new_from_world(world.get(), &urids.map, resource);
    if (state == nullptr) continue;
    Collect collect{&urids, &preset};
    lilv_state_emit_port_values(state, OnPortValue, &collect);
    lilv_state_free(state);
    out->push_back(preset);
  }
  lilv_nodes_free(presets);
  // lilv keeps no file order; by label, "(Default)" first.
  std::sort(out->begin(), out->end(), [](const PluginPreset& a, const PluginPreset& b) { return a.label < b.label; });
  return true;
}

}  // namespace veltrane
