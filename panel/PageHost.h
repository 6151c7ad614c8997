#pragma once
// PageHost: what the panel's behaviour talks to -- the filter behind the
// property page, or the plugin's ports behind its window. Values are the
// page's own: levels 0..1 as the parameters hold them, switches on or off,
// meter levels 0..1 (0 at -72 dB, 1 at full scale).
#include "engine/ParamBlock.h"

namespace veltrane {

class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void ReadParams(ParamBlock* out) = 0;
  virtual void SendLevel(ParamField field, float value) = 0;
  virtual void SendSwitch(ParamField field, bool on) = 0;
  virtual void ReadLevels(float* left, float* right) = 0;
};

}  // namespace veltrane
