// The LV2 entry points of both plugins: the descriptors, the C callbacks that
// forward to EnhancerPlugin, and the state interface, which saves the
// settings as the 104-byte record under one key.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

#include "engine/ParamRecord.h"
#include "lv2/EnhancerPlugin.h"
#include "lv2/PortLayout.h"

namespace veltrane {
namespace {

// A host walks `lv2_descriptor` to pick a plugin, then hands the descriptor's instantiate callback
// a rate and a feature list and gets back an `Instance` as an opaque handle. The other
// per-instance callbacks cast that handle back, so it has to come from `Instantiate` and is dead
// after `Cleanup`. Stereo and mono differ only in their URI and port layout. State travels by
// another path: the host asks `ExtensionData` for the interface, whose functions move one
// fixed-size record between the plugin and the host's store and retrieve callbacks.
constexpr const char* kStereoUri = "urn:veltrane:enhancer:stereo";
constexpr const char* kMonoUri = "urn:veltrane:enhancer:mono";
constexpr const char* kSettingsKey = "urn:veltrane:enhancer#settings";

// What the host gets as the handle: the plugin and the two ids the state
// interface needs (both 0 when the host offers no URID map; then the plugin
// runs but has no state to save).
struct Instance {
  EnhancerPlugin* plugin = nullptr;
  LV2_URID settingsKey = 0;
  LV2_URID chunkType = 0;
};

Instance* Of(LV2_Handle handle) {
  return static_cast<Instance*>(handle);
}

LV2_Handle Instantiate(const PortLayout& layout, double rate, const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  // The feature array ends at a null pointer, and a null array counts as empty. If the map is
  // listed twice, the last one is used.
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
  }
  Instance* instance = nullptr;
  // The caller is a C host, so a failed allocation has to become a null handle rather than an
  // exception.
  try {
    instance = new Instance;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  instance->plugin = EnhancerPlugin::Create(layout, rate);
  // A rate such as 4000 Hz ends here; the half-built instance is freed because the host gets no
  // handle to clean up.
  if (instance->plugin == nullptr) {
    delete instance;
    return nullptr;
  }
  if (map != nullptr) {
    instance->settingsKey = map->map(map->handle, kSettingsKey);
    instance->chunkType = map->map(map->handle, LV2_ATOM__Chunk);
  }
  return instance;
}

LV2_Handle InstantiateStereo(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Instantiate(PortLayout::Stereo(), rate, features);
}

LV2_Handle InstantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Instantiate(PortLayout::Mono(), rate, features);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  Of(handle)->plugin->ConnectPort(port, data);
}

void Activate(LV2_Handle handle) {
  Of(handle)->plugin->Activate();
}

void Run(LV2_Handle handle, uint32_t frames) {
  Of(handle)->plugin->Run(frames);
}

// Nothing to stop: the next `Activate` marks the stream for a restart, which the following `Run`
// carries out.
void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle handle) {
  // `Instance` has no destructor that frees the plugin, and the pointer is read from it, so the
  // plugin goes first.
  delete Of(handle)->plugin;
  delete Of(handle);
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*) {
  const Instance* instance = Of(handle);
  if (instance->settingsKey == 0) return LV2_STATE_ERR_NO_FEATURE;
  uint8_t record[ParamRecord::kSize];
  instance->plugin->Save(record);
  return store(state, instance->settingsKey, record, sizeof record, instance->chunkType,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*) {
  const Instance* instance = Of(handle);
  if (instance->settingsKey == 0) return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const void* data = retrieve(state, instance->settingsKey, &size, &type, &flags);
  if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
  if (type != instance->chunkType) return LV2_STATE_ERR_BAD_TYPE;
  // Compared at full `size_t` width before the cast below; where that is 64 bits, 4294967400 would
  // otherwise narrow to 104 and pass.
  if (size != ParamRecord::kSize) return LV2_STATE_ERR_UNKNOWN;
  return instance->plugin->Restore(static_cast<const uint8_t*>(data), static_cast<uint32_t>(size))
             ? LV2_STATE_SUCCESS
             : LV2_STATE_ERR_UNKNOWN;
}

const LV2_State_Interface kStateInterface = {Save, Restore};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
  return nullptr;
}

// Position is the index the host asks for: 0 is stereo, 1 is mono. A new entry also needs the
// bound in `lv2_descriptor` raised.
const LV2_Descriptor kDescriptors[] = {
    {kStereoUri, InstantiateStereo, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {kMonoUri, InstantiateMono, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

}  // namespace
}  // namespace veltrane

// Hosts count up from 0 until they get null, so index 2 ends the list.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < 2 ? &veltrane::kDescriptors[index] : nullptr;
}
