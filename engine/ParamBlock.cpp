#include "engine/ParamBlock.h"

#include <cstring>

namespace veltrane {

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

float ClampParam(float v) {
  if (v != v) return 0.0f;  // NaN
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace veltrane
