#pragma once
// Port values as the LV2 hosts under test are given them, in each port's own
// unit (switches 1 or 0), and the same values as the command line takes them;
// the environment that keeps an outside host to the build's bundle; and the
// check that a host's output is the command line's, shifted by the latency.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ParamUnits.h"
#include "lv2/PortLayout.h"

namespace veltrane {
namespace test {

struct PortSetting {
  const char* symbol;  // the port
  float value;         // in the port's unit; switches 1 or 0
};

inline const PortInfo& PortOf(const PortLayout& layout, const char* symbol) {
  const int32_t index = layout.Find(symbol);
  EXPECT_GE(index, 0) << symbol;
  return layout.Port(static_cast<uint32_t>(index < 0 ? 0 : index));
}

// The command line's --set for the same port values: the plugin's mapping of
// each value, and its enabled port as the inverse of the tool's bypass.
inline std::vector<std::string> CliSettings(const PortLayout& layout, const std::vector<PortSetting>& settings) {
  std::vector<std::string> args;
  for (const PortSetting& s : settings) {
    const PortInfo& port = PortOf(layout, s.symbol);
    const float normalised =
        port.role == PortRole::Enabled ? (s.value > 0.0f ? 0.0f : 1.0f) : UnitToNormalised(port.field, s.value);
    char text[64];
    std::snprintf(text, sizeof text, "%s=%.9g", kParamUnits[port.field].name, static_cast<double>(normalised));
    args.push_back("--set");
    args.push_back(text);
  }
  return args;
}

// Hosts run from here see only the bundle in the build tree, whatever the
// machine has installed; a sanitizer build's plugin gets its runtime loaded
// first in hosts that are not instrumented themselves (see CMakeLists.txt).
inline void OnlyTheBuildBundle() {
  setenv("LV2_PATH", VELTRANE_LV2_DIR, 1);
  if (VELTRANE_LV2_HOST_PRELOAD[0] != '\0') {
    setenv("LD_PRELOAD", VELTRANE_LV2_HOST_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
}

// The host's interleaved output from `latency` frames on is the tool's, bit
// for bit, and (with a latency) it is not the tool's without the shift.
inline void ExpectTheToolsOutputShifted(const char* uri, const std::vector<float>& host, const std::vector<float>& tool,
                                        uint32_t latency, size_t channels) {
  const size_t lead = size_t{latency} * channels;
  size_t differing = 0;
  size_t first = 0;
  for (size_t k = 0; k + lead < tool.size(); ++k) {
    if (host[k + lead] != tool[k] && differing++ == 0) first = k;
  }
  EXPECT_EQ(differing, 0u) << "first at sample " << first;
  std::printf("%s, latency %u: %zu samples compared, %zu differ\n", uri, latency, tool.size() - lead, differing);
  if (latency > 0) {
    EXPECT_NE(std::vector<float>(host.begin(), host.end() - lead), std::vector<float>(tool.begin(), tool.end() - lead))
        << "the shift matters";
  }
}

// Bypassed, the host gives its input back (give or take the chain's tiny
// offset); otherwise the effect is there.
inline void ExpectTheInputOnlyWhenBypassed(const std::vector<float>& host, const std::vector<float>& input,
                                           bool bypassed) {
  if (!bypassed) {
    EXPECT_NE(host, input) << "the effect is there";
    return;
  }
  for (size_t k = 0; k < input.size(); ++k) {
    ASSERT_NEAR(host[k], input[k], 1e-24) << "bypass passes the input, sample " << k;
  }
}

}  // namespace test
}  // namespace veltrane
