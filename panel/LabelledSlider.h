#pragma once
// LabelledSlider: a slider whose thumb carries a short text (the page writes
// the parameter's value there) and which a right-click returns to its
// default value, broadcasting it like any other move.
#include "panel/Slider.h"

namespace veltrane {

class LabelledSlider : public Slider {
 public:
  static constexpr int32_t kMaxTextLength = 67;

  LabelledSlider(uint32_t id, const PaneRect& rect, const PaneRect& thumbSource, Pane* parent, float value, float min,
                 float max, float defaultValue);

  bool ResetAction(PanePoint point) override;
  void DrawSelf() override;
  void Refresh() override;
  // Stored only; it shows at the next DrawSelf or Refresh. Longer texts are cut.
  void SetText(const char* text);

  const char* Text() const { return text_; }
  float DefaultValue() const { return defaultValue_; }

 private:
  float defaultValue_;
  char text_[kMaxTextLength + 1] = {};
};

}  // namespace veltrane
