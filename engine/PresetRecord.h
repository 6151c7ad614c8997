#pragma once
// The built-in preset table: 148-byte records of a zero-padded ANSI name and a
// parameter block. It holds one preset, "(Default)", whose values are the
// parameter defaults; a new filter starts from it.
#include <cstdint>

#include "engine/ParamBlock.h"

namespace veltrane {

struct PresetRecord {
  static constexpr int32_t kNameSize = 64;
  char name[kNameSize];
  ParamBlock params;
};

static_assert(sizeof(PresetRecord) == 148, "PresetRecord is 64 name bytes and an 84-byte block");

constexpr int32_t kPresetCount = 1;

// Index 0..kPresetCount-1, or null.
const PresetRecord* FindPreset(int32_t index);

}  // namespace veltrane
