#pragma once
// PipeWireNodes: a client of the running PipeWire server, through
// libpipewire, that reads and writes the control lists ("params" in the
// Props parameter) of its nodes, as pw-cli's enum-params and set-param do.
// A filter-chain's input node carries one entry per plugin control, named
// "<graph node>:<port symbol>", and applies a change at once, while audio
// plays.
//
// Every exchange with the server is bounded in time: a server that stops
// answering is reported, never waited for.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pw/EffectControls.h"

namespace veltrane {

class PipeWireError : public std::runtime_error {
 public:
  // `unreachable`: there is no server to talk to (as opposed to a server
  // that refused or dropped a request).
  PipeWireError(const std::string& message, bool unreachable)
      : std::runtime_error(message), unreachable_(unreachable) {}
  bool Unreachable() const { return unreachable_; }

 private:
  bool unreachable_;
};

struct PipeWireNode {
  uint32_t id = 0;
  std::string name;  // node.name
  std::vector<NodeControl> controls;
};

class PipeWireNodes {
 public:
  // Connects to `remote` (empty: the default server, as PipeWire's own tools
  // find it); throws PipeWireError when there is none.
  PipeWireNodes(const std::string& remote, double timeoutSeconds);
  ~PipeWireNodes();
  PipeWireNodes(const PipeWireNodes&) = delete;
  PipeWireNodes& operator=(const PipeWireNodes&) = delete;

  // Every node the server has, with its control list (empty for most).
  std::vector<PipeWireNode> List();

  // The control list of node `id` as it is now.
  std::vector<NodeControl> Controls(uint32_t id);

  // Writes `values` to node `id` in one request, then waits until the node
  // reports them; throws PipeWireError if it refuses or never does.
  void Set(uint32_t id, const std::vector<NodeControl>& values);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrane
