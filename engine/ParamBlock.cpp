/*
 * Fills a block from the parameter table and clamps values, testing NaN first because it fails
 * both range comparisons.
 */
#include "engine/ParamBlock.h"

namespace veltrane {

ParamBlock ParamBlock::Defaults() {
  ParamBlock block;
  for (int32_t i = 0; i < kParamCount; ++i) block.values[i] = kParamInfo[i].defaultValue;
  return block;
}

float ClampParam(float v) {
  if (v != v) return 0.0f;  // NaN
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace veltrane
