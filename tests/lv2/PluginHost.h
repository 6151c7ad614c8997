#pragma once
// PluginHost: a small LV2 host on lilv for the tests and the benchmark. It
// loads the bundle from the build tree (and nothing else), maps URIs for the
// plugins' state, and makes PluginInstances: one plugin instance with a
// buffer behind every port, the controls at their Turtle defaults.
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {
namespace test {

class PluginHost {
 public:
  static constexpr const char* kStereoUri = "urn:veltrane:enhancer:stereo";
  static constexpr const char* kMonoUri = "urn:veltrane:enhancer:mono";

  // `bundle` is the bundle directory.
  explicit PluginHost(const std::string& bundle);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  LilvWorld* World() const { return world_; }
  const LilvPlugin* Plugin(const char* uri) const;
  LV2_URID_Map* Map() { return &map_; }
  LV2_URID_Unmap* Unmap() { return &unmap_; }
  // The URID map and unmap, null-terminated; without map, `bare`.
  const LV2_Feature* const* Features() const { return features_; }
  static const LV2_Feature* const* NoFeatures();

 private:
  static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri);
  static const char* UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

  LilvWorld* world_ = nullptr;
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_URID_Unmap unmap_;
  LV2_Feature mapFeature_;
  LV2_Feature unmapFeature_;
  const LV2_Feature* features_[3];
};

class PluginInstance {
 public:
  static constexpr uint32_t kMaxBlock = 8192;

  PluginInstance(PluginHost& host, const char* uri, double rate, bool withFeatures = true);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool Ok() const { return instance_ != nullptr; }
  LilvInstance* Raw() const { return instance_; }
  const LilvPlugin* Plugin() const { return plugin_; }
  uint32_t Channels() const { return static_cast<uint32_t>(inputs_.size()); }

  // The buffer behind a control port; every control port has one.
  float& Control(const std::string& symbol);
  uint32_t PortIndex(const std::string& symbol) const;
  // Points both audio sides of each channel at the same buffer.
  void ShareAudioBuffers();

  void Activate() { lilv_instance_activate(instance_); }
  void Deactivate() { lilv_instance_deactivate(instance_); }
  // One run of `frames` (at most kMaxBlock) over the audio buffers.
  void Run(uint32_t frames) { lilv_instance_run(instance_, frames); }
  std::vector<float>& Input(uint32_t channel) { return *inputs_[channel]; }
  std::vector<float>& Output(uint32_t channel) { return *outputs_[channel]; }

  // Interleaved input through the plugin in runs of `block` frames, the
  // interleaved output back.
  std::vector<float> Process(const std::vector<float>& interleaved, uint32_t block);

 private:
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::vector<std::vector<float>> audio_;
  std::vector<std::vector<float>*> inputs_;
  std::vector<std::vector<float>*> outputs_;
  std::vector<uint32_t> inputPorts_;
  std::vector<uint32_t> outputPorts_;
  std::map<std::string, uint32_t> symbols_;
};

// A control as the plugin's port takes it (by symbol, in the port's unit) and
// the engine's parameter behind it, for running the two on the same setting.
struct ControlSetting {
  int32_t field;
  const char* symbol;
  float value;  // in the port's unit
};

template <size_t N>
void SetControls(PluginInstance& plugin, const ControlSetting (&settings)[N]) {
  for (const ControlSetting& s : settings) plugin.Control(s.symbol) = s.value;
}

template <size_t N>
ParamBlock EngineParams(const ControlSetting (&settings)[N]) {
  ParamBlock params = ParamBlock::Defaults();
  for (const ControlSetting& s : settings) params[s.field] = UnitToNormalised(s.field, s.value);
  return params;
}

}  // namespace test
}  // namespace veltrane
