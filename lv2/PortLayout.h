#pragma once
// PortLayout: the port list of one of the two plugins, in port-index order,
// as veltrane.ttl declares it. Each control port names the parameter field it
// drives; its range, default and unit come from kParamUnits, so the plugin
// maps a port value exactly as the command-line tool maps the same value
// typed in that unit. The tests read the Turtle files through lilv and check
// them against this table.
#include <cstdint>

namespace veltrane {

enum class PortRole : int32_t {
  AudioIn,
  AudioOut,
  Control,  // a parameter in its user unit
  Enabled,  // lv2:enabled: the inverse of the bypass switch
  Peak,     // a meter output, the level the panel shows
  Latency,  // the chain's delay in frames
};

struct PortInfo {
  const char* symbol;
  PortRole role;
  int32_t field;    // Control: the parameter field
  int32_t channel;  // audio ports and meters: 0 left (or mono), 1 right
};

class PortLayout {
 public:
  static const PortLayout& Stereo();
  static const PortLayout& Mono();

  int32_t Channels() const { return channels_; }
  uint32_t Count() const { return count_; }
  const PortInfo& Port(uint32_t index) const { return ports_[index]; }
  // The index of the port with `symbol`, or -1.
  int32_t Find(const char* symbol) const;

  PortLayout(int32_t channels, const PortInfo* ports, uint32_t count)
      : channels_(channels), ports_(ports), count_(count) {}

 private:
  int32_t channels_;
  const PortInfo* ports_;
  uint32_t count_;
};

}  // namespace veltrane
