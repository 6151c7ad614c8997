#pragma once
// VtgraphOptions: the parsed command line, `vtgraph [--load-state FILE]
// [--set NAME=VALUE]... [--save-state FILE] INPUT.wav OUTPUT.wav`. Each --set is parsed by the core's ParamAssignment,
// the same parser the `veltrane` tool uses, so both accept the same settings
// (values in their units or normalised) and refuse bad ones with the same
// words; a value clamped into range carries a warning. The settings are applied in
// command-line order on top of the filter's "(Default)" preset.
#include <string>
#include <vector>

#include "engine/ParamAssignment.h"

namespace vtgraph {

class VtgraphOptions {
 public:
  // Throws ToolError (exit status 2) for anything malformed.
  static VtgraphOptions Parse(const std::vector<std::wstring>& args);
  static std::string Usage();

  bool help = false;
  std::vector<veltrane::ParamAssignment> settings;
  std::wstring loadState;  // empty: start from the defaults
  std::wstring saveState;  // empty: save nothing
  std::wstring input;
  std::wstring output;
};

}  // namespace vtgraph
