/*
 * Loads one LV2 bundle into a lilv world and runs its plugins on buffers owned by the test side.
 * The host supplies the plugin description and the URID features, and an instance then connects a
 * buffer to each port. Control values and input samples are written into those buffers before a
 * run and output is read from them after it. The host must outlive its instances, because their
 * plugin descriptions belong to its world and the features point into it.
 */
#include "lv2/PluginHost.h"

#include <lv2/core/lv2.h>

#include <stdexcept>

namespace veltrane {
namespace test {

PluginHost::PluginHost(const std::string& bundle) {
  world_ = lilv_world_new();
  std::string dir = bundle;
  // lilv wants a bundle URI that ends in a slash.
  if (dir.empty() || dir.back() != '/') dir += '/';
  LilvNode* uri = lilv_new_file_uri(world_, nullptr, dir.c_str());
  lilv_world_load_bundle(world_, uri);
  lilv_node_free(uri);

  map_ = {this, MapUri};
  unmap_ = {this, UnmapUri};
  mapFeature_ = {LV2_URID__map, &map_};
  unmapFeature_ = {LV2_URID__unmap, &unmap_};
  features_[0] = &mapFeature_;
  features_[1] = &unmapFeature_;
  features_[2] = nullptr;
}

PluginHost::~PluginHost() {
  lilv_world_free(world_);
}

const LV2_Feature* const* PluginHost::NoFeatures() {
  static const LV2_Feature* const none[] = {nullptr};
  return none;
}

const LilvPlugin* PluginHost::Plugin(const char* uri) const {
  LilvNode* node = lilv_new_uri(world_, uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
  lilv_node_free(node);
  return plugin;
}

LV2_URID PluginHost::MapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* self = static_cast<PluginHost*>(handle);
  // A URID is the position in uris_ plus one, since LV2 reserves 0 for "no URID": the first URI
  // gets 1, the second 2, and a repeated URI gets its earlier number.
  for (size_t i = 0; i < self->uris_.size(); ++i) {
    if (self->uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  self->uris_.emplace_back(uri);
  return static_cast<LV2_URID>(self->uris_.size());
}

const char* PluginHost::UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  auto* self = static_cast<PluginHost*>(handle);
  return urid >= 1 && urid <= self->uris_.size() ? self->uris_[urid - 1].c_str() : nullptr;
}

PluginInstance::PluginInstance(PluginHost& host, const char* uri, double rate, bool withFeatures) {
  plugin_ = host.Plugin(uri);
  if (plugin_ == nullptr) throw std::runtime_error(std::string("plugin not found: ") + uri);
  const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
  controls_.assign(ports, 0.0f);
  std::vector<float> defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
  LilvNode* audioClass = lilv_new_uri(host.World(), LV2_CORE__AudioPort);
  LilvNode* inputClass = lilv_new_uri(host.World(), LV2_CORE__InputPort);
  // inputs_ and outputs_ keep pointers to elements of audio_, so it must not reallocate while it
  // grows.
  audio_.reserve(ports);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    symbols_[lilv_node_as_string(lilv_port_get_symbol(plugin_, port))] = i;
    if (lilv_port_is_a(plugin_, port, audioClass)) {
      audio_.emplace_back(kMaxBlock, 0.0f);
      (lilv_port_is_a(plugin_, port, inputClass) ? inputs_ : outputs_).push_back(&audio_.back());
      (lilv_port_is_a(plugin_, port, inputClass) ? inputPorts_ : outputPorts_).push_back(i);
    } else if (defaults[i] == defaults[i]) {
      // A port without a default reads as NaN, which is unequal to itself, and keeps the 0
      // assigned above.
      controls_[i] = defaults[i];
    }
  }
  lilv_node_free(audioClass);
  lilv_node_free(inputClass);

  instance_ = lilv_plugin_instantiate(plugin_, rate, withFeatures ? host.Features() : PluginHost::NoFeatures());
  // A failed instantiation does not throw; it leaves Ok() false, and nothing may be run then.
  if (instance_ == nullptr) return;
  // Audio ports get a control slot here too, and the next two loops reconnect them to their real
  // buffers.
  for (uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
  for (size_t c = 0; c < inputs_.size(); ++c) lilv_instance_connect_port(instance_, inputPorts_[c], inputs_[c]->data());
  for (size_t c = 0; c < outputs_.size(); ++c) {
    lilv_instance_connect_port(instance_, outputPorts_[c], outputs_[c]->data());
  }
}

PluginInstance::~PluginInstance() {
  if (instance_ != nullptr) lilv_instance_free(instance_);
}

uint32_t PluginInstance::PortIndex(const std::string& symbol) const {
  const auto it = symbols_.find(symbol);
  if (it == symbols_.end()) throw std::runtime_error("no port " + symbol);
  return it->second;
}

float& PluginInstance::Control(const std::string& symbol) {
  return controls_[PortIndex(symbol)];
}

void PluginInstance::ShareAudioBuffers() {
  for (size_t c = 0; c < outputs_.size(); ++c) {
    // Output() and Process() read through outputs_, so it has to follow the port to the shared
    // buffer.
    outputs_[c] = inputs_[c];
    lilv_instance_connect_port(instance_, outputPorts_[c], inputs_[c]->data());
  }
}

std::vector<float> PluginInstance::Process(const std::vector<float>& interleaved, uint32_t block) {
  const uint32_t channels = Channels();
  const size_t frames = interleaved.size() / channels;
  std::vector<float> out(interleaved.size());
  for (size_t done = 0; done < frames;) {
    // The last run takes what is left: 10 frames with a block of 4 run as 4, 4 and 2. The block
    // must be from 1 to kMaxBlock, as 0 would never advance.
    const uint32_t n = static_cast<uint32_t>(frames - done < block ? frames - done : block);
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t f = 0; f < n; ++f) (*inputs_[c])[f] = interleaved[(done + f) * channels + c];
    }
    Run(n);
    // Output is copied out before the next pass refills the inputs, which matters when both sides
    // share a buffer.
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t f = 0; f < n; ++f) out[(done + f) * channels + c] = (*outputs_[c])[f];
    }
    done += n;
  }
  return out;
}

}  // namespace test
}  // namespace veltrane
