#include "panel/Broadcaster.h"

#include <algorithm>

#include "panel/Listener.h"
#include "panel/WidgetId.h"

namespace veltrane {

Broadcaster::~Broadcaster() {
  Broadcast(kBroadcasterDeadCode, this);
  const std::vector<Listener*> registered = listeners_;
  for (Listener* listener : registered) listener->RemoveBroadcaster(this);
}

void Broadcaster::AddListener(Listener* listener) {
  if (listener == nullptr) return;
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
  listener->AddBroadcaster(this);
}

void Broadcaster::RemoveListener(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  listener->RemoveBroadcaster(this);
}

void Broadcaster::Broadcast(uint32_t code, void* data) {
  if (!enabled_) return;
  // Indexed, not iterated: a listener may unregister while it is being
  // called, and a broadcast during a drag must not allocate a copy.
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Listener* listener = listeners_[i];
    if (listener->IsEnabled()) listener->OnMessage(code, data);
  }
}

}  // namespace veltrane
