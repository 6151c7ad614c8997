// veltrane-pw: changes the Veltrane effect that runs in PipeWire's
// filter-chain (lv2/veltrane-filter-chain.conf) while it plays, in the
// `veltrane` tool's names and units. PipeWire offers the plugin's control
// ports on the chain's input node; this program finds that node, maps the
// tool's values to the ports' units and back, and writes them through
// libpipewire, as `pw-cli set-param` would.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamListing.h"
#include "engine/ParamUnits.h"
#include "pw/EffectControls.h"
#include "pw/PipeWireNodes.h"
#include "pw/PluginPresets.h"

namespace veltrane {
namespace {

constexpr const char* kVersion = VELTRANE_VERSION;
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // PipeWire refused the change or did not take it
constexpr int kExitUsage = 2;   // bad command line or value; no server or no effect to control

// A failure reported as one line on stderr and an exit status.
struct Failure {
  // Becomes the exit status of the process: main returns it unchanged.
  int status;
  std::string message;
};

std::string Usage() {
  return "usage: veltrane-pw [options] set NAME=VALUE...\n"
         "       veltrane-pw [options] get [NAME...]\n"
         "       veltrane-pw [options] preset NAME\n"
         "       veltrane-pw [options] presets\n"
         "Changes the Veltrane effect running in PipeWire's filter-chain (the Veltrane output device of\n"
         "veltrane-filter-chain.conf) while it plays, in the names and units of veltrane --set.\n"
         "\n"
         "commands:\n"
         "  set NAME=VALUE...     set controls, each in its unit (bass=40%, eqLow=+3dB, limit=6dB,\n"
         "                        volumeLeft=-3dB, reverbOn=off, bypass=on) or as the normalised 0..1;\n"
         "                        out of range values are clamped, with a warning; all in one change,\n"
         "                        made only if every value is good\n"
         "  get [NAME...]         print every control of the running effect (or the named ones) with\n"
         "                        its meaning, range, default and current value, as veltrane --list does\n"
         "  preset NAME           load one of the plugin's presets (as `presets` lists them; any case)\n"
         "  presets               list the plugin's presets\n"
         "\n"
         "options:\n"
         "  --node NODE           the effect to control where more than one runs: its node name\n"
         "                        (effect_input.veltrane), object id, or its graph node's name\n"
         "  --remote NAME         the PipeWire server to connect to (default: $PIPEWIRE_REMOTE, else\n"
         "                        pipewire-0 in $XDG_RUNTIME_DIR)\n"
         "  --timeout SECONDS     how long to wait for each answer from PipeWire (default 5)\n"
         "  -h, --help            print this help and exit\n"
         "  --version             print the version and exit\n"
         "\n"
         "exit status: 0 done; 1 PipeWire refused the change or did not take it; 2 bad command line or\n"
         "value, no PipeWire server, no Veltrane effect running, or no such preset.\n"
         "names: " +
         ParamAssignment::ValidNames() + "\n";
}

// The command line once parsed. `args` are the words after the verb, still unparsed: NAME=VALUE
// texts for set, names for get, one label for preset.
struct Command {
  std::string verb;
  std::vector<std::string> args;
  std::string node;
  std::string remote;
  double timeout = 5.0;
  bool help = false;
  bool version = false;
};

// Options may stand before or after the verb, since a word is sorted by its leading dash and not
// by its position; the first word without one is the verb and the rest are its arguments. Throws
// Failure on the first bad option, and checks the number of arguments only after the loop, when
// the verb and all its words are known.
Command ParseCommandLine(int argc, char** argv) {
  Command command;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Splits "--node=a=b" at the first '=' into "--node" and "a=b", so a value may itself contain
    // '='. Words such as "bass=40%" lack the leading dashes and stay whole.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      inlineValue = true;
    }
    // Without an inline value this advances the loop's own `i` past the word it takes, so each
    // option calls it just once. The next word is taken even if it starts with a dash.
    auto takeValue = [&]() {
      if (inlineValue) return value;
      if (i + 1 >= argc) throw Failure{kExitUsage, arg + ": missing value"};
      return std::string(argv[++i]);
    };
    if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "--node") {
      command.node = takeValue();
      if (command.node.empty()) throw Failure{kExitUsage, "--node: empty node"};
    } else if (arg == "--remote") {
      command.remote = takeValue();
      if (command.remote.empty()) throw Failure{kExitUsage, "--remote: empty name"};
    } else if (arg == "--timeout") {
      const std::string text = takeValue();
      char* end = nullptr;
      const double seconds = std::strtod(text.c_str(), &end);
      // strtod also accepts "nan" and "inf". The range is written as a negated conjunction so that
      // NaN, for which every comparison is false, is refused as well; "5s" fails because `end`
      // stops at the 's'.
      if (text.empty() || *end != '\0' || !(seconds > 0.0 && seconds <= 3600.0)) {
        throw Failure{kExitUsage, "--timeout: expected seconds, more than 0 and at most 3600, got '" + text + "'"};
      }
      command.timeout = seconds;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw Failure{kExitUsage, "unknown option '" + arg + "' (veltrane-pw --help lists them)"};
    } else if (command.verb.empty()) {
      command.verb = arg;
    } else {
      command.args.push_back(arg);
    }
  }
  // Help and version need no verb, so they leave before the checks below would reject the line.
  if (command.help || command.version) return command;
  if (command.verb.empty()) throw Failure{kExitUsage, "no command (set, get, preset or presets; see --help)"};
  if (command.verb == "set") {
    if (command.args.empty()) throw Failure{kExitUsage, "set: expected NAME=VALUE..."};
  } else if (command.verb == "preset") {
    if (command.args.size() != 1) throw Failure{kExitUsage, "preset: expected one preset NAME (see presets)"};
  } else if (command.verb == "presets") {
    if (!command.args.empty()) throw Failure{kExitUsage, "presets: takes no arguments"};
  } else if (command.verb != "get") {
    throw Failure{kExitUsage, "unknown command '" + command.verb + "' (set, get, preset or presets)"};
  }
  return command;
}

// The running effect: its node and the plugin in that node's graph.
struct Effect {
  // A copy taken from the server's list when the effect was found; later writes do not show up in
  // it.
  PipeWireNode node;
  EffectPlugin plugin;
};

std::string Describe(const Effect& effect) {
  return effect.node.name + " (id " + std::to_string(effect.node.id) + ", graph node " + effect.plugin.prefix + ")";
}

// Collects one entry per plugin found, not per node, so a node whose graph holds two plugins
// counts as two effects and only the graph node's name tells them apart. Exactly one entry must
// remain after filtering by `wanted`; none or several is a usage failure, so a change never goes
// to an arbitrarily picked effect.
Effect FindEffect(PipeWireNodes* pipewire, const std::string& wanted) {
  std::vector<Effect> running;
  for (const PipeWireNode& node : pipewire->List()) {
    for (const EffectPlugin& plugin : EffectControls::FindPlugins(node.controls)) running.push_back({node, plugin});
  }
  if (running.empty()) {
    throw Failure{kExitUsage,
                  "no Veltrane effect is running in PipeWire: no node carries the plugin's controls "
                  "(install veltrane-filter-chain.conf in ~/.config/pipewire/pipewire.conf.d/ and restart "
                  "PipeWire; see the README)"};
  }
  std::vector<Effect> chosen;
  for (const Effect& effect : running) {
    // The id is compared as decimal text: "42" selects node 42, but "042" does not.
    if (wanted.empty() || wanted == effect.node.name || wanted == std::to_string(effect.node.id) ||
        wanted == effect.plugin.prefix) {
      chosen.push_back(effect);
    }
  }
  std::string list;
  // Built from all running effects and not from the chosen ones, so both messages below show every
  // choice there is.
  for (const Effect& effect : running) list += (list.empty() ? "" : ", ") + Describe(effect);
  if (chosen.empty()) throw Failure{kExitUsage, "--node " + wanted + ": no such Veltrane effect; running: " + list};
  if (chosen.size() > 1) {
    throw Failure{kExitUsage, "more than one Veltrane effect is running; pick one with --node: " + list};
  }
  return chosen.front();
}

// The effect's current value of each port, by port index.
std::map<uint32_t, float> PortValues(const EffectPlugin& plugin) {
  std::map<uint32_t, float> values;
  for (const auto& port : plugin.ports) values[port.first] = port.second;
  return values;
}

// Goes the opposite way to Set: the port's value becomes the normalised 0..1 again, and
// FormatValue writes that in the parameter's unit.
void PrintSetting(const PortLayout& layout, uint32_t index, float portValue) {
  const PortInfo& port = layout.Port(index);
  std::printf("%s = %s\n", kParamUnits[port.field].name,
              ParamAssignment::FormatValue(port.field, EffectControls::Normalised(port, portValue)).c_str());
}

// Writes port values (index -> value) to the effect and prints what it now holds.
void Write(PipeWireNodes* pipewire, const Effect& effect, const std::map<uint32_t, float>& ports) {
  // The node's control list names each entry "<graph node>:<port symbol>", so the index is turned
  // back into that form. All entries go into one request, which keeps a change of several controls
  // together.
  std::vector<NodeControl> values;
  for (const auto& port : ports) {
    values.push_back({effect.plugin.prefix + ":" + effect.plugin.layout->Port(port.first).symbol, port.second});
  }
  try {
    pipewire->Set(effect.node.id, values);
  } catch (const PipeWireError& e) {
    // A server that has gone away counts as having nothing to control (status 2); a refusal or an
    // unconfirmed change is status 1.
    throw Failure{e.Unreachable() ? kExitUsage : kExitFailed, e.what()};
  }
  // Reached only if the request did not throw. Prints the values that were sent, without reading
  // the node again, and in order of port index rather than of the command line.
  for (const auto& port : ports) PrintSetting(*effect.plugin.layout, port.first, port.second);
}

// Parses the texts a second time: Run has already checked their syntax, but whether the running
// plugin has a port for each can be told only now. Write comes after the loop, so a missing port
// on the last argument still leaves the effect unchanged.
int Set(const Command& command, PipeWireNodes* pipewire, const Effect& effect) {
  std::map<uint32_t, float> ports;
  for (const std::string& text : command.args) {
    ParamAssignment assignment;
    std::string error;
    if (!ParamAssignment::Parse(text, "set", &assignment, &error)) throw Failure{kExitUsage, error};
    const int32_t index = EffectControls::PortFor(*effect.plugin.layout, assignment.field);
    if (index < 0) {
      throw Failure{kExitUsage, std::string("set ") + kParamUnits[assignment.field].name + ": the running effect (" +
                                    effect.plugin.uri + ") has no control for it"};
    }
    // Run's earlier parse discards its warnings, so each is printed once, here.
    if (!assignment.warning.empty()) std::fprintf(stderr, "veltrane-pw: warning: %s\n", assignment.warning.c_str());
    const PortInfo& port = effect.plugin.layout->Port(static_cast<uint32_t>(index));
    // Keyed by port, so when two assignments reach the same port the later one wins: "bass=40%
    // bass=60%" sends only 60%.
    ports[static_cast<uint32_t>(index)] = EffectControls::PortValue(port, assignment.value);
  }
  Write(pipewire, effect, ports);
  return kExitOk;
}

// Needs no further exchange with the server, as the values came along when the effect was found.
// Named parameters are listed in the order given, and a hidden one is shown if asked for by name;
// without names, the visible ones that have a port are listed.
int Get(const Command& command, const Effect& effect) {
  const PortLayout& layout = *effect.plugin.layout;
  const std::map<uint32_t, float> values = PortValues(effect.plugin);
  std::vector<int32_t> fields;
  for (const std::string& name : command.args) {
    const int32_t field = FindParam(name.c_str());
    if (field < 0) {
      throw Failure{kExitUsage, "get: unknown parameter '" + name + "'; valid names: " + ParamAssignment::ValidNames()};
    }
    if (EffectControls::PortFor(layout, field) < 0) {
      throw Failure{kExitUsage,
                    "get " + name + ": the running effect (" + effect.plugin.uri + ") has no control for it"};
    }
    fields.push_back(field);
  }
  if (fields.empty()) {
    for (int32_t field = 0; field < kParamCount; ++field) {
      if (!kParamUnits[field].hidden && EffectControls::PortFor(layout, field) >= 0) fields.push_back(field);
    }
  }
  std::string out = ParamListingHeader();
  for (int32_t field : fields) {
    const uint32_t index = static_cast<uint32_t>(EffectControls::PortFor(layout, field));
    // `at` relies on the plugin's port list holding a value for every port that PortFor returns.
    out += ParamListingRow(field, EffectControls::Normalised(layout.Port(index), values.at(index)));
  }
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is defined only for unsigned char values and EOF, so a negative char, such as a
    // UTF-8 byte in a label, has to be cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Looks presets up by the URI of the running plugin, so the list fits the effect that is being
// controlled.
std::vector<PluginPreset> Presets(const Effect& effect, const char* programPath) {
  std::vector<PluginPreset> presets;
  std::string error;
  if (!PluginPresets::Load(effect.plugin.uri, programPath, &presets, &error)) throw Failure{kExitUsage, error};
  return presets;
}

int ListPresets(const Effect& effect, const char* programPath) {
  for (const PluginPreset& preset : Presets(effect, programPath)) std::printf("%s\n", preset.label.c_str());
  return kExitOk;
}

// Finds the preset by label, maps its port symbols to the running plugin's indices and sends them
// through Write in one request.
int LoadPreset(const Command& command, PipeWireNodes* pipewire, const Effect& effect, const char* programPath) {
  const std::vector<PluginPreset> presets = Presets(effect, programPath);
  const PluginPreset* found = nullptr;
  std::string names;
  for (const PluginPreset& preset : presets) {
    // The loop goes on after a match because it also gathers the names for the message below; of
    // labels that differ only in case, the last is taken. `found` points into `presets`, which
    // must stay alive and unchanged until the end.
    if (SameIgnoringCase(preset.label, command.args[0])) found = &preset;
    names += (names.empty() ? "" : ", ") + preset.label;
  }
  if (found == nullptr) throw Failure{kExitUsage, "preset: no preset '" + command.args[0] + "'; presets: " + names};
  // A preset holds the ports' own values, so they go to the ports as they are.
  std::map<uint32_t, float> ports;
  for (const auto& value : found->ports) {
    const int32_t index = effect.plugin.layout->Find(value.first.c_str());
    // A symbol the running plugin does not have is skipped, and the rest of the preset still
    // loads.
    if (index < 0) continue;
    const PortRole role = effect.plugin.layout->Port(static_cast<uint32_t>(index)).role;
    // Ports of other roles are left out, so a preset writes nothing but the plugin's controls and
    // its enabled switch.
    if (role == PortRole::Control || role == PortRole::Enabled) ports[static_cast<uint32_t>(index)] = value.second;
  }
  if (ports.empty()) throw Failure{kExitUsage, "preset " + found->label + ": holds no control of the plugin"};
  Write(pipewire, effect, ports);
  return kExitOk;
}

// Runs the steps from cheapest to most dependent: command line, help and version, syntax of the
// values, then connection, effect and command. Problems in the command line are thus reported even
// when no server is running.
int Run(int argc, char** argv) {
  const Command command = ParseCommandLine(argc, argv);
  if (command.help) {
    std::fputs(Usage().c_str(), stdout);
    return kExitOk;
  }
  if (command.version) {
    std::printf("veltrane-pw %s\n", kVersion);
    return kExitOk;
  }
  // Every value is checked before anything is sent, so a bad one changes nothing.
  if (command.verb == "set") {
    for (const std::string& text : command.args) {
      ParamAssignment assignment;
      std::string error;
      if (!ParamAssignment::Parse(text, "set", &assignment, &error)) throw Failure{kExitUsage, error};
    }
  }
  // Declared outside the try block because the commands below still use the connection; the
  // pointer lets its construction wait until inside, where its errors are translated.
  std::unique_ptr<PipeWireNodes> pipewire;
  Effect effect;
  try {
    pipewire = std::make_unique<PipeWireNodes>(command.remote, command.timeout);
    effect = FindEffect(pipewire.get(), command.node);
  } catch (const PipeWireError& e) {
    // Covers both connecting and listing the nodes. A Failure thrown by FindEffect is a different
    // type and passes through to main untouched.
    throw Failure{e.Unreachable() ? kExitUsage : kExitFailed, e.what()};
  }
  if (command.verb == "set") return Set(command, pipewire.get(), effect);
  if (command.verb == "get") return Get(command, effect);
  if (command.verb == "presets") return ListPresets(effect, argv[0]);
  // ParseCommandLine lets only four verbs through, so what is left here is preset, with exactly
  // one argument. A new verb needs its own line above.
  return LoadPreset(command, pipewire.get(), effect, argv[0]);
}

}  // namespace
}  // namespace veltrane

int main(int argc, char** argv) {
  try {
    return veltrane::Run(argc, argv);
  } catch (const veltrane::Failure& failure) {
    // Failures go to stderr, so stdout carries only results and can be piped.
    std::fprintf(stderr, "veltrane-pw: %s\n", failure.message.c_str());
    return failure.status;
  }
}
