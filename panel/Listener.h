#pragma once
// Listener: the receiving end of the panel's message plumbing. A widget that
// the user changes broadcasts its id with a pointer to its new value; the
// page, a Listener, forwards it to the filter. A listener remembers every
// broadcaster it is registered with so that whichever of the two dies first
// unhooks itself from the other and no dangling pointer survives.
#include <cstdint>
#include <vector>

namespace veltrane {

class Broadcaster;

class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  virtual ~Listener();

  // Codes a listener does not know are ignored; the data is read during the call.
  virtual void OnMessage(uint32_t code, void* data) = 0;

  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  friend class Broadcaster;
  void AddBroadcaster(Broadcaster* broadcaster);
  void RemoveBroadcaster(Broadcaster* broadcaster);

  std::vector<Broadcaster*> broadcasters_;
  bool enabled_ = true;
};

}  // namespace veltrane
