#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"
#include "lv2/PortLayout.h"
#include "pw/EffectControls.h"

// veltrane-pw's side of the PipeWire effect that needs no server: the
// mapping between the tool's values and the plugin's ports, how a node's
// control list is read, and the command's refusals. The live effect itself
// is tested in a real PipeWire session (pipewire-test --live).
namespace veltrane {
namespace {

using test::CliHarness;
using test::ToolRun;

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

const PortInfo& Port(const PortLayout& layout, const char* symbol) {
  const int32_t index = layout.Find(symbol);
  EXPECT_GE(index, 0) << symbol;
  return layout.Port(static_cast<uint32_t>(index < 0 ? 0 : index));
}

// What a person types, the port it lands on and the port value: the unit's
// own number where one was typed, the inverted switch for bypass.
TEST(PipeWireControl, TypedValuesReachThePortInItsUnits) {
  struct Case {
    const char* text;
    const char* symbol;
    float portValue;
  };
  const Case cases[] = {
      {"bass=40%", "bass", 40.0f},
      {"eqLow=+3dB", "eqLow", 3.0f},
      {"eqLow=+10dB", "eqLow", 10.0f},
      {"eqHigh=-2.5 dB", "eqHigh", -2.5f},
      {"eqLow=-10dB", "eqLow", -10.0f},
      {"eqLow=0.75", "eqLow", 5.0f},
      {"limit=6dB", "limit", 6.0f},
      {"volumeLeft=-3dB", "volumeLeft", -3.0f},
      {"volumeRight=0.25", "volumeRight", -10.0f},
      {"reverbMix=12.5%", "reverbMix", 12.5f},
      {"reverbOn=off", "reverbOn", 0.0f},
      {"stereoOn=on", "stereoOn", 1.0f},
      {"bypass=on", "enabled", 0.0f},
      {"bypass=off", "enabled", 1.0f},
      {"eqLow=+50dB", "eqLow", 10.0f},  // clamped, as the parser warns
  };
  const PortLayout& stereo = PortLayout::Stereo();
  for (const Case& c : cases) {
    ParamAssignment assignment;
    std::string error;
    ASSERT_TRUE(ParamAssignment::Parse(c.text, "set", &assignment, &error)) << c.text << ": " << error;
    const int32_t index = EffectControls::PortFor(stereo, assignment.field);
    ASSERT_GE(index, 0) << c.text;
    const PortInfo& port = stereo.Port(static_cast<uint32_t>(index));
    EXPECT_STREQ(port.symbol, c.symbol) << c.text;
    const float x = EffectControls::PortValue(port, assignment.value);
    EXPECT_TRUE(SameBits(x, c.portValue)) << c.text << ": port value " << x << ", expected " << c.portValue;
    // And the plugin makes of it exactly what the tool would store.
    EXPECT_TRUE(SameBits(EffectControls::Normalised(port, x), assignment.value)) << c.text;
  }
}

// Every value the plugin can hold on each port (the normalised value of some
// port value) is written as a port value that gives it back to the bit, in
// both plugins: `get` after `set` shows what was set.
TEST(PipeWireControl, PortValuesGiveBackTheExactNormalisedValue) {
  for (const PortLayout* layout : {&PortLayout::Stereo(), &PortLayout::Mono()}) {
    for (uint32_t i = 0; i < layout->Count(); ++i) {
      const PortInfo& port = layout->Port(i);
      if (port.role != PortRole::Control && port.role != PortRole::Enabled) continue;
      const ParamUnitInfo& info = kParamUnits[port.field];
      int32_t checked = 0;
      for (int32_t k = 0; k <= 4000; ++k) {
        // Port values across the range, on and between the round numbers.
        const float x = info.minimum + (info.maximum - info.minimum) * static_cast<float>(k) / 4000.0f +
                        (k % 7 == 3 ? 1e-4f : 0.0f);
        const float v = EffectControls::Normalised(port, x);
        const float written = EffectControls::PortValue(port, v);
        ASSERT_TRUE(SameBits(EffectControls::Normalised(port, written), v))
            << port.symbol << ": normalised " << v << " written as " << written;
        ++checked;
      }
      EXPECT_EQ(checked, 4001);
    }
  }
}

TEST(PipeWireControl, FieldsWithoutAPortAreNamed) {
  const PortLayout& stereo = PortLayout::Stereo();
  const PortLayout& mono = PortLayout::Mono();
  EXPECT_EQ(EffectControls::PortFor(stereo, kLink), -1);
  EXPECT_EQ(EffectControls::PortFor(mono, kLink), -1);
  EXPECT_EQ(EffectControls::PortFor(mono, kVolumeRight), -1);
  EXPECT_EQ(EffectControls::PortFor(mono, kStereo), -1);
  for (int32_t field = 0; field < kParamCount; ++field) {
    if (kParamUnits[field].hidden) {
      EXPECT_EQ(EffectControls::PortFor(stereo, field), -1) << kParamUnits[field].name;
    }
  }
  EXPECT_STREQ(mono.Port(static_cast<uint32_t>(EffectControls::PortFor(mono, kVolumeLeft))).symbol, "volume");
  EXPECT_STREQ(stereo.Port(static_cast<uint32_t>(EffectControls::PortFor(stereo, kVolumeRight))).symbol, "volumeRight");
  EXPECT_STREQ(stereo.Port(static_cast<uint32_t>(EffectControls::PortFor(stereo, kBypass))).symbol, "enabled");
}

std::vector<NodeControl> ControlsOf(const PortLayout& layout, const std::string& prefix, float base) {
  std::vector<NodeControl> controls;
  for (uint32_t i = 0; i < layout.Count(); ++i) {
    const PortInfo& port = layout.Port(i);
    if (port.role == PortRole::Control || port.role == PortRole::Enabled) {
      controls.push_back({prefix + ":" + port.symbol, base + static_cast<float>(i)});
    }
  }
  return controls;
}

// A node's list as PipeWire gives it: the adapter's own entries, other
// plugins of the graph, and ours under whatever name the graph gives it.
TEST(PipeWireControl, PluginsAreFoundByTheirControlsUnderAnyGraphName) {
  std::vector<NodeControl> list = {{"channelmix.lfe-cutoff", 150.0f}, {"eq:gain", 3.0f}, {"eq:freq", 400.0f}};
  const std::vector<NodeControl> stereo = ControlsOf(PortLayout::Stereo(), "fx", 100.0f);
  const std::vector<NodeControl> mono = ControlsOf(PortLayout::Mono(), "left:mono", 200.0f);
  list.insert(list.end(), stereo.begin(), stereo.end());
  list.insert(list.end(), mono.begin(), mono.end());
  // Not ours: one control short, and ours with one more.
  std::vector<NodeControl> shortOne = ControlsOf(PortLayout::Stereo(), "short", 0.0f);
  shortOne.pop_back();
  std::vector<NodeControl> longer = ControlsOf(PortLayout::Stereo(), "longer", 0.0f);
  longer.push_back({"longer:drive", 1.0f});
  list.insert(list.end(), shortOne.begin(), shortOne.end());
  list.insert(list.end(), longer.begin(), longer.end());

  const std::vector<EffectPlugin> found = EffectControls::FindPlugins(list);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].prefix, "fx");
  EXPECT_EQ(found[0].layout, &PortLayout::Stereo());
  EXPECT_STREQ(found[0].uri, EffectControls::kStereoUri);
  EXPECT_EQ(found[1].prefix, "left:mono");
  EXPECT_EQ(found[1].layout, &PortLayout::Mono());
  EXPECT_STREQ(found[1].uri, EffectControls::kMonoUri);
  // Each port with its own value.
  ASSERT_EQ(found[0].ports.size(), stereo.size());
  for (const auto& port : found[0].ports) EXPECT_EQ(port.second, 100.0f + static_cast<float>(port.first));
  for (const auto& port : found[1].ports) EXPECT_EQ(port.second, 200.0f + static_cast<float>(port.first));
  EXPECT_EQ(Port(PortLayout::Mono(), "volume").field, kVolumeLeft);
}

class PipeWireCommand : public testing::Test {
 protected:
  void SetUp() override {
    // No server here: an empty runtime directory and no remote named.
    setenv("XDG_RUNTIME_DIR", files_.Path("").c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
  }
  ToolRun Run(const std::vector<std::string>& args) const { return files_.RunProgram(VELTRANE_PW_PATH, args); }

  CliHarness files_;
};

// Refusals, each exit 2 with the cause in one line; bad values are refused
// before any server is asked, so they read the same with or without one.
TEST_F(PipeWireCommand, RefusalsExitTwoWithTheirCause) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"set", "eqLow=7x"}, "veltrane-pw: set eqLow: bad value '7x' (expected a gain like +5dB"},
      {{"set", "bass=40%", "eqLow=3%"}, "veltrane-pw: set eqLow: % does not fit eqLow"},
      {{"set", "treble=3dB"}, "veltrane-pw: set: unknown parameter 'treble'; valid names: bass, excite"},
      {{"set", "eqLow"}, "veltrane-pw: set: expected NAME=VALUE, got 'eqLow'"},
      {{"set"}, "veltrane-pw: set: expected NAME=VALUE..."},
      {{}, "veltrane-pw: no command"},
      {{"louder"}, "veltrane-pw: unknown command 'louder'"},
      {{"preset"}, "veltrane-pw: preset: expected one preset NAME"},
      {{"--timeout", "0", "get"}, "veltrane-pw: --timeout: expected seconds"},
      {{"--node"}, "veltrane-pw: --node: missing value"},
      {{"--loud", "get"}, "veltrane-pw: unknown option '--loud'"},
      {{"get"}, "veltrane-pw: cannot connect to the PipeWire server"},
      {{"set", "eqLow=+3dB"}, "veltrane-pw: cannot connect to the PipeWire server"},
      {{"--remote", "elsewhere", "presets"}, "veltrane-pw: cannot connect to the PipeWire server 'elsewhere'"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2) << line << run.err;
    EXPECT_EQ(run.err.compare(0, std::strlen(c.message), c.message), 0) << line << "\n" << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << line << run.err;
    EXPECT_EQ(run.out, "") << line;
  }
}

// The help lists every option and command; each option it lists is one the
// program takes (a help line for an option that is refused, or an option
// that is taken but not listed, fails here).
TEST_F(PipeWireCommand, HelpListsEveryOptionItTakes) {
  const ToolRun help = Run({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::vector<std::string> listed;
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 3, "  -") != 0) continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word && word[0] == '-')
      listed.push_back(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
  }
  const std::vector<std::string> expected = {"--node", "--remote", "--timeout", "-h", "--help", "--version"};
  EXPECT_EQ(listed, expected) << help.out;
  for (const char* command : {"set NAME=VALUE...", "get [NAME...]", "preset NAME", "presets"}) {
    EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;
  }
  EXPECT_NE(help.out.find(ParamAssignment::ValidNames()), std::string::npos);
  // Each listed option is taken: with its value, it gets as far as PipeWire.
  for (const std::string& option : listed) {
    std::vector<std::string> args = {option};
    if (option == "--node") args.push_back("effect_input.veltrane");
    if (option == "--remote") args.push_back("pipewire-0");
    if (option == "--timeout") args.push_back("2.5");
    args.push_back("get");
    const ToolRun run = Run(args);
    EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << option << ": " << run.err;
    if (option == "-h" || option == "--help") {
      EXPECT_EQ(run.out, help.out);
    } else if (option == "--version") {
      EXPECT_EQ(run.out, "veltrane-pw 1.0\n");
    }
  }
}

// cmake --install puts veltrane-pw beside veltrane, and the installed copy runs.
TEST_F(PipeWireCommand, InstallsBesideTheTool) {
  const std::string prefix = files_.Path("prefix");
  const ToolRun install = files_.RunProgram(VELTRANE_CMAKE, {"--install", VELTRANE_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_TRUE(CliHarness::Exists(prefix + "/bin/veltrane"));
  const ToolRun version = files_.RunProgram(prefix + "/bin/veltrane-pw", {"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "veltrane-pw 1.0\n");
}

}  // namespace
}  // namespace veltrane
