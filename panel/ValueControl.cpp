/*
 * Registers each new control with its parent during construction, before any derived constructor
 * body runs; a null parent skips this.
 */
#include "panel/ValueControl.h"

namespace veltrane {

ValueControl::ValueControl(uint32_t id, const PaneRect& rect, const PaneRect& source, Pane* parent, float value,
                           float min, float max)
    : Pane(id, rect, source, parent), value_(value), min_(min), max_(max) {
  if (parent != nullptr) parent->AddChild(this);
}

}  // namespace veltrane
