#include "panel/Listener.h"

#include <algorithm>

#include "panel/Broadcaster.h"

namespace veltrane {

Listener::~Listener() {
  // Work on a copy: each broadcaster edits our list as it lets go of us.
  const std::vector<Broadcaster*> registered = broadcasters_;
  for (Broadcaster* broadcaster : registered) broadcaster->RemoveListener(this);
}

void Listener::AddBroadcaster(Broadcaster* broadcaster) {
  if (std::find(broadcasters_.begin(), broadcasters_.end(), broadcaster) == broadcasters_.end())
    broadcasters_.push_back(broadcaster);
}

void Listener::RemoveBroadcaster(Broadcaster* broadcaster) {
  broadcasters_.erase(std::remove(broadcasters_.begin(), broadcasters_.end(), broadcaster), broadcasters_.end());
}

}  // namespace veltrane
