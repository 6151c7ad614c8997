/*
 * Adds a stored text and a default value to the slider, redrawing the label each time the thumb is
 * drawn.
 */
#include "panel/LabelledSlider.h"

#include <cstring>

#include "panel/Canvas.h"

namespace veltrane {

LabelledSlider::LabelledSlider(uint32_t id, const PaneRect& rect, const PaneRect& thumbSource, Pane* parent,
                               float value, float min, float max, float defaultValue)
    : Slider(id, rect, thumbSource, parent, value, min, max), defaultValue_(defaultValue) {}

bool LabelledSlider::ResetAction(PanePoint) {
  // The value is set first because listeners receive a pointer to value_ itself and read the new
  // value through it.
  SetValue(defaultValue_);
  Broadcast(id_, &value_);
  return true;
}

void LabelledSlider::DrawSelf() {
  const PaneRect drawn = ThumbRect();
  Slider::DrawSelf();
  if (Canvas* canvas = RootCanvas()) canvas->DrawLabel(drawn, text_);
}

void LabelledSlider::Refresh() {
  RestoreTrack();
  DrawSelf();
}

void LabelledSlider::SetText(const char* text) {
  if (text == nullptr) text = "";
  // At most 67 characters are kept, leaving the last byte for the terminator.
  const size_t length = strnlen(text, kMaxTextLength);
  memcpy(text_, text, length);
  text_[length] = '\0';
}

}  // namespace veltrane
