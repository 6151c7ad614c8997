#pragma once
// Broadcaster: the sending end of the panel's message plumbing. It keeps its
// listeners in registration order without duplicates and calls each enabled
// one in that order. Before it goes away it tells its listeners with the code
// Bded (itself as data) and then unhooks itself from all of them.
#include <cstdint>
#include <vector>

namespace veltrane {

class Listener;

class Broadcaster {
 public:
  Broadcaster() = default;
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;
  virtual ~Broadcaster();

  // Appends the listener unless it is already registered; the listener
  // learns about the broadcaster in both cases.
  void AddListener(Listener* listener);
  void RemoveListener(Listener* listener);

  // Nothing is sent while the broadcaster is disabled.
  void Broadcast(uint32_t code, void* data);

  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  const std::vector<Listener*>& Listeners() const { return listeners_; }

 private:
  std::vector<Listener*> listeners_;
  bool enabled_ = true;
};

}  // namespace veltrane
