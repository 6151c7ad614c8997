#pragma once
// ValueControl: a pane with a value and its range, the common ground of
// switches, sliders and meters. It joins its parent's children when it is
// built, so the parent (the root pane) owns it from then on.
#include "panel/Pane.h"

namespace veltrane {

class ValueControl : public Pane {
 public:
  ValueControl(uint32_t id, const PaneRect& rect, const PaneRect& source, Pane* parent, float value, float min,
               float max);

  virtual float GetValue() const { return value_; }
  virtual float GetMax() const { return max_; }
  virtual float GetMin() const { return min_; }
  virtual void SetValue(float value) { value_ = value; }
  virtual void SetMax(float max) { max_ = max; }
  virtual void SetMin(float min) { min_ = min; }
  // Repaints the widget after its value changed.
  virtual void Refresh() = 0;

 protected:
  float value_;
  float min_;
  float max_;
};

}  // namespace veltrane
