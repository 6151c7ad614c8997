/*
 * Talks to a PipeWire server as a client and gives its asynchronous protocol a blocking face.
 * Requests are only sent off; the callbacks that fill Impl run while Roundtrip turns the main
 * loop, and Roundtrip returns once the server has answered a sync sent after them. The constructor
 * connects and collects the node list, Bind makes a proxy per node, Ask requests its Props and
 * OnParam stores the controls. Set writes such a list and reads it back until the values match.
 */
#include "pw/PipeWireNodes.h"

#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

namespace veltrane {

namespace {

// One node object bound for its parameters.
struct BoundNode {
  PipeWireNodes::Impl* owner = nullptr;
  uint32_t id = 0;
  pw_proxy* proxy = nullptr;
  // PipeWire links this hook into the proxy's listener list by address, so a BoundNode must not
  // move; bound therefore holds it through a unique_ptr.
  spa_hook listener{};
  // Emptied by Ask and appended to by OnParam, so complete only after the next Roundtrip.
  std::vector<NodeControl> controls;
};

// The "params" list of one Props object: name, value pairs. Only numbers are
// controls; the adapter's own entries (strings, booleans) are skipped.
void ReadParams(const spa_pod* param, std::vector<NodeControl>* out) {
  if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Props)) return;
  const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
  if (prop == nullptr || !spa_pod_is_struct(&prop->value)) return;
  spa_pod_parser parser;
  spa_pod_parser_pod(&parser, &prop->value);
  spa_pod_frame frame;
  if (spa_pod_parser_push_struct(&parser, &frame) < 0) return;
  while (true) {
    const char* name = nullptr;
    // Fails at the end of the struct, the normal way out, and also at an entry that does not start
    // with a name.
    if (spa_pod_parser_get_string(&parser, &name) < 0) break;
    spa_pod* value = nullptr;
    if (spa_pod_parser_get_pod(&parser, &value) < 0) break;
    NodeControl control;
    control.key = name;
    float f = 0.0f;
    double d = 0.0;
    int32_t i = 0;
    if (spa_pod_get_float(value, &f) == 0) {
      control.value = f;
    } else if (spa_pod_get_double(value, &d) == 0) {
      control.value = static_cast<float>(d);
    } else if (spa_pod_get_int(value, &i) == 0) {
      control.value = static_cast<float>(i);
    } else {
      continue;
    }
    out->push_back(control);
  }
}

// Compares bits, not numbers: a NaN equals the same NaN, while 0.0 and -0.0 differ.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

struct PipeWireNodes::Impl {
  double timeout = 5.0;
  pw_main_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_source* timer = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  // PipeWire keeps pointers to these tables, so they must live as long as the listeners that use
  // them.
  pw_core_events coreEvents{};
  pw_registry_events registryEvents{};
  pw_node_events nodeEvents{};

  int pendingSeq = -1;
  bool answered = false;
  bool timedOut = false;
  std::string failure;  // an error the server sent since the last request
  // Never reset, so after a lost connection every later Roundtrip throws.
  bool disconnected = false;
  bool initialised = false;

  std::vector<std::pair<uint32_t, std::string>> nodes;  // id, node.name, in announcement order
  std::map<uint32_t, std::unique_ptr<BoundNode>> bound;

  // Releases users before what they use: proxies belong to the core, the core to the context, and
  // timer and context need the loop. The null checks cover a constructor that threw part way;
  // pw_deinit comes last and only if pw_init ran.
  ~Impl() {
    for (auto& entry : bound) {
      spa_hook_remove(&entry.second->listener);
      pw_proxy_destroy(entry.second->proxy);
    }
    bound.clear();
    if (registry != nullptr) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core != nullptr) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
    }
    if (timer != nullptr) pw_loop_destroy_source(pw_main_loop_get_loop(loop), timer);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_main_loop_destroy(loop);
    if (initialised) pw_deinit();
  }

  static void OnDone(void* data, uint32_t id, int seq) {
    Impl* self = static_cast<Impl*>(data);
    // The sequence check ignores a late answer to an earlier sync that had already timed out.
    if (id == PW_ID_CORE && seq == self->pendingSeq) {
      self->answered = true;
      pw_main_loop_quit(self->loop);
    }
  }

  static void OnError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    Impl* self = static_cast<Impl*>(data);
    // A broken pipe on the core means the connection is gone, so no answer will come and the wait
    // has to end here. Other errors leave the loop running until the sync is answered.
    if (id == PW_ID_CORE && res == -EPIPE) {
      self->disconnected = true;
      pw_main_loop_quit(self->loop);
    }
    // Only the first error is kept; later ones are dropped until Set clears it.
    if (self->failure.empty()) {
      self->failure = std::string(message != nullptr ? message : "") + " (" + spa_strerror(res) + ")";
    }
  }

  static void OnGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type, uint32_t /*version*/,
                       const spa_dict* props) {
    Impl* self = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
    self->nodes.emplace_back(id, name != nullptr ? name : "");
  }

  static void OnGlobalRemove(void* data, uint32_t id) {
    Impl* self = static_cast<Impl*>(data);
    for (auto it = self->nodes.begin(); it != self->nodes.end(); ++it) {
      if (it->first == id) {
        self->nodes.erase(it);
        break;
      }
    }
  }

  static void OnParam(void* data, int /*seq*/, uint32_t id, uint32_t /*index*/, uint32_t /*next*/,
                      const spa_pod* param) {
    BoundNode* node = static_cast<BoundNode*>(data);
    if (id == SPA_PARAM_Props) ReadParams(param, &node->controls);
  }

  static void OnTimeout(void* data, uint64_t /*expirations*/) {
    Impl* self = static_cast<Impl*>(data);
    self->timedOut = true;
    pw_main_loop_quit(self->loop);
  }

  // Everything asked so far answered: a sync request is answered after every
  // request sent before it.
  void Roundtrip(const char* what) {
    // Cleared before the new sync, since flags left from the previous round would end the wait at
    // once.
    answered = false;
    timedOut = false;
    pendingSeq = pw_core_sync(core, PW_ID_CORE, 0);
    timespec limit{};
    // Whole seconds and remainder are set apart: 2.5 becomes 2 s and 500000000 ns, counted from
    // now.
    limit.tv_sec = static_cast<time_t>(timeout);
    limit.tv_nsec = static_cast<decltype(limit.tv_nsec)>((timeout - std::floor(timeout)) * 1e9);
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &limit, nullptr, false);
    while (!answered && !timedOut && !disconnected) pw_main_loop_run(loop);
    // Disarms the timer so that it cannot fire into a later round.
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, nullptr, nullptr, false);
    if (disconnected) throw PipeWireError(std::string("PipeWire closed the connection while ") + what, false);
    if (timedOut) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", timeout);
      throw PipeWireError(std::string("PipeWire did not answer within ") + seconds + " s while " + what, false);
    }
  }

  BoundNode* Bind(uint32_t id) {
    auto it = bound.find(id);
    if (it != bound.end()) return it->second.get();
    auto node = std::make_unique<BoundNode>();
    node->owner = this;
    node->id = id;
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy == nullptr) throw PipeWireError("cannot bind PipeWire node " + std::to_string(id), false);
    // Moving the unique_ptr into bound leaves the object where it is, so the pointer given to the
    // listener stays valid.
    pw_proxy_add_object_listener(node->proxy, &node->listener, &nodeEvents, node.get());
    BoundNode* raw = node.get();
    bound[id] = std::move(node);
    return raw;
  }

  void Ask(BoundNode* node) {
    // Replies are appended, so without this a second read would list the controls twice.
    node->controls.clear();
    pw_node_enum_params(reinterpret_cast<pw_node*>(node->proxy), 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
  }
};

PipeWireNodes::PipeWireNodes(const std::string& remote, double timeoutSeconds) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  pw_init(nullptr, nullptr);
  s.initialised = true;
  s.timeout = timeoutSeconds;
  s.coreEvents.version = PW_VERSION_CORE_EVENTS;
  s.coreEvents.done = Impl::OnDone;
  s.coreEvents.error = Impl::OnError;
  s.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  s.registryEvents.global = Impl::OnGlobal;
  s.registryEvents.global_remove = Impl::OnGlobalRemove;
  s.nodeEvents.version = PW_VERSION_NODE_EVENTS;
  s.nodeEvents.param = Impl::OnParam;

  s.loop = pw_main_loop_new(nullptr);
  if (s.loop == nullptr)
    throw PipeWireError(std::string("cannot start a PipeWire loop: ") + std::strerror(errno), true);
  s.context = pw_context_new(pw_main_loop_get_loop(s.loop), nullptr, 0);
  if (s.context == nullptr) {
    throw PipeWireError(std::string("cannot start a PipeWire context: ") + std::strerror(errno), true);
  }
  pw_properties* props = remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
  s.core = pw_context_connect(s.context, props, 0);
  if (s.core == nullptr) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    std::string where = remote.empty() ? "the PipeWire server" : "the PipeWire server '" + remote + "'";
    throw PipeWireError(
        "cannot connect to " + where + " (" + std::strerror(error) + "): is PipeWire running in this session?", true);
  }
  // Listeners are attached before Roundtrip runs the loop, so no announcement or answer is missed;
  // the timer must exist by then too.
  pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(s.registry, &s.registryListener, &s.registryEvents, &s);
  s.timer = pw_loop_add_timer(pw_main_loop_get_loop(s.loop), Impl::OnTimeout, &s);
  // The registry announces existing objects ahead of the sync answer, so nodes is filled when the
  // constructor returns.
  s.Roundtrip("listing its objects");
}

// Everything is released by Impl, so a constructor that fails half way
// releases what it made.
PipeWireNodes::~PipeWireNodes() = default;

std::vector<PipeWireNode> PipeWireNodes::List() {
  Impl& s = *impl_;
  // A copy, because Roundtrip can run OnGlobal and OnGlobalRemove, which change s.nodes.
  const auto nodes = s.nodes;
  // Sends all requests before waiting, so one round trip serves every node.
  for (const auto& node : nodes) s.Ask(s.Bind(node.first));
  s.Roundtrip("reading the nodes' controls");
  std::vector<PipeWireNode> out;
  for (const auto& node : nodes) {
    PipeWireNode entry;
    entry.id = node.first;
    entry.name = node.second;
    entry.controls = s.bound[node.first]->controls;
    out.push_back(entry);
  }
  return out;
}

std::vector<NodeControl> PipeWireNodes::Controls(uint32_t id) {
  Impl& s = *impl_;
  BoundNode* node = s.Bind(id);
  s.Ask(node);
  s.Roundtrip("reading the node's controls");
  return node->controls;
}

void PipeWireNodes::Set(uint32_t id, const std::vector<NodeControl>& values) {
  Impl& s = *impl_;
  BoundNode* node = s.Bind(id);
  // An entry takes 16 bytes for the float and 8 plus the padded name for the string, so 128 leaves
  // 104 for a name with its terminator; the 1024 covers the enclosing object and some longer
  // names. If the list still outgrows the buffer, the last pop returns null and the call throws.
  std::vector<uint8_t> buffer(1024 + values.size() * 128);
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
  spa_pod_frame object;
  spa_pod_frame list;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
  spa_pod_builder_push_struct(&builder, &list);
  for (const NodeControl& value : values) {
    spa_pod_builder_string(&builder, value.key.c_str());
    spa_pod_builder_float(&builder, value.value);
  }
  spa_pod_builder_pop(&builder, &list);
  const spa_pod* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
  if (pod == nullptr) throw PipeWireError("the control list does not fit its buffer", false);

  // Drops errors from earlier requests, so that they are not reported as a refusal of this write.
  s.failure.clear();
  pw_node_set_param(reinterpret_cast<pw_node*>(node->proxy), SPA_PARAM_Props, 0, pod);
  s.Roundtrip("writing the controls");
  if (!s.failure.empty()) throw PipeWireError("PipeWire refused the change: " + s.failure, false);

  // The node takes the change on its own loop and then reports its new
  // list; wait for that, within the time limit.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    // Reads until each requested key reports the exact bits. A missing key or a value the node
    // stores differently counts as not taken; an empty request returns after the first read.
    s.Ask(node);
    s.Roundtrip("reading the controls back");
    std::map<std::string, float> now;
    for (const NodeControl& control : node->controls) now[control.key] = control.value;
    bool all = true;
    for (const NodeControl& value : values) {
      auto it = now.find(value.key);
      if (it == now.end() || !SameBits(it->second, value.value)) all = false;
    }
    if (all) return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const double elapsed =
        static_cast<double>(t.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec - start.tv_nsec);
    // Checked only after a failed comparison, so there is at least one read; each Roundtrip has
    // its own limit, so the whole call can last longer than timeout.
    if (elapsed > s.timeout) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", s.timeout);
      throw PipeWireError(std::string("the node did not take the new values within ") + seconds + " s", false);
    }
    // Waiting 20 ms between reads keeps the loop from spinning: a timeout of 5 s allows about 250
    // reads at most.
    const timespec nap{0, 20 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

}  // namespace veltrane
