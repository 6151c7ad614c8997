// Engine, the meters and the notifications: the meter reading of a peak,
// and the two window slots the engine posts its notifications to.
#include <cmath>

#include "engine/Engine.h"

namespace veltrane {

namespace {

constexpr double kMeterScale = 0.2777777777778;

}  // namespace

float Engine::MeterLevel(float peak) {
  const double level = 1.0 + std::log10(static_cast<double>(peak)) * kMeterScale;
  return level <= 0.0 ? 0.0f : static_cast<float>(level);
}

void Engine::SetNotifyHost(NotifyHost* host) {
  EngineLock::Guard guard(lock_);
  notifyHost_ = host;
}

Result Engine::RegisterNotify(WindowHandle window, uint32_t id) {
  EngineLock::Guard guard(lock_);
  NotifySlot* slot = nullptr;
  for (auto& s : slots_) {
    if (s.window == window) slot = &s;
  }
  if (slot == nullptr) {
    // A free slot, the later one when both are free.
    for (auto& s : slots_) {
      if (s.window == nullptr) slot = &s;
    }
  }
  if (slot == nullptr) return id != 0 ? kOutOfMemory : kOk;
  slot->id = id;
  slot->window = id != 0 ? window : nullptr;
  return kOk;
}

Result Engine::Notify(uint32_t code) {
  EngineLock::Guard guard(lock_);
  if (notifyHost_ == nullptr) return kOk;
  for (auto& s : slots_) {
    if (s.window == nullptr) continue;
    if (notifyHost_->WindowExists(s.window)) {
      notifyHost_->PostCommand(s.window, code * 65536u + (s.id & 0xFFFFu));
    } else {
      s.window = nullptr;
      s.id = 0;
    }
  }
  return kOk;
}
}  // namespace veltrane
