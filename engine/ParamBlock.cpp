/*
 * Holds the table that gives each parameter its name, kind and default, and the helpers that build
 * a default block, find a field by name and clamp a value.
 */
#include "engine/ParamBlock.h"

#include <cstring>

namespace veltrane {

// The row position is the field index, so rows must stay in ParamField order. A missing last row
// would leave a null name for FindParam to pass to strcmp.
const ParamInfo kParamInfo[kParamCount] = {
    {"bass", ParamKind::Level, 0.0f},
    {"excite", ParamKind::Level, 0.0f},
    {"stereo", ParamKind::Level, 0.0f},
    {"eqLow", ParamKind::Level, 0.5f},
    {"reserved16", ParamKind::Level, 0.5f},
    {"reserved20", ParamKind::Level, 0.5f},
    {"eqHigh", ParamKind::Level, 0.5f},
    {"reserved28", ParamKind::Level, 0.5f},
    {"reserved32", ParamKind::Level, 0.5f},
    {"reverbFeedback", ParamKind::Level, 0.0f},
    {"reverbDiffusion", ParamKind::Level, 0.0f},
    {"reverbMix", ParamKind::Level, 0.0f},
    {"limit", ParamKind::Level, 0.0f},
    {"eqOn", ParamKind::Switch, 1.0f},
    {"reverbOn", ParamKind::Switch, 1.0f},
    {"limitOn", ParamKind::Switch, 1.0f},
    {"stereoOn", ParamKind::Switch, 1.0f},
    {"bypass", ParamKind::Switch, 0.0f},
    {"link", ParamKind::Switch, 0.0f},
    {"volumeLeft", ParamKind::Level, 0.5f},
    {"volumeRight", ParamKind::Level, 0.5f},
};

ParamBlock ParamBlock::Defaults() {
  ParamBlock block;
  for (int32_t i = 0; i < kParamCount; ++i) block.values[i] = kParamInfo[i].defaultValue;
  return block;
}

int32_t FindParam(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (std::strcmp(kParamInfo[i].name, name) == 0) return i;
  }
  return -1;
}

// NaN is tested first because it fails both range comparisons and would otherwise be returned
// unchanged.
float ClampParam(float v) {
  if (v != v) return 0.0f;  // NaN
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace veltrane
