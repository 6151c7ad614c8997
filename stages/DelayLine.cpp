#include "stages/DelayLine.h"

#include <algorithm>

namespace veltrane {

DelayLine::DelayLine(int32_t length) {
  Resize(length);
}

void DelayLine::Resize(int32_t length) {
  // A line needs at least one place to hold the value it returns next.
  data_.assign(static_cast<size_t>(std::max<int32_t>(length, 1)), 0.0f);
  position_ = 0;
}

void DelayLine::Clear() {
  std::fill(data_.begin(), data_.end(), 0.0f);
}

}  // namespace veltrane
