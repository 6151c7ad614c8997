/*
 * Builds the constant preset table once and hands out pointers into it, so callers neither free
 * nor modify a record.
 */
#include "engine/PresetRecord.h"

namespace veltrane {

namespace {

PresetRecord MakeDefaultPreset() {
  PresetRecord record = {"(Default)", ParamBlock::Defaults()};
  return record;
}

const PresetRecord kPresets[kPresetCount] = {MakeDefaultPreset()};

}  // namespace

const PresetRecord* FindPreset(int32_t index) {
  if (index < 0 || index >= kPresetCount) return nullptr;
  return &kPresets[index];
}

}  // namespace veltrane
