/*
 * Turns the command line into a VtgraphOptions and supplies the help text. Parse walks the
 * arguments once, sorting them into settings and file names, and checks the number of files only
 * after the walk. Setting texts go to ParamAssignment, whose error message is passed on as a usage
 * error.
 */
#include "tools/vtgraph/VtgraphOptions.h"

#include "tools/vtgraph/ToolError.h"
#include "tools/vtgraph/WideText.h"

namespace vtgraph {

std::string VtgraphOptions::Usage() {
  return "usage: vtgraph [--set NAME=VALUE]... INPUT.wav OUTPUT.wav\n"
         "\n"
         "Runs a WAV file (16-bit PCM or 32-bit float, mono or stereo) through the Veltrane 1.0\n"
         "filter in a DirectShow graph (File Source, WAVE Parser, Veltrane, Sample Grabber, Null\n"
         "Renderer) and writes everything that reaches the grabber as OUTPUT in the filter's output\n"
         "format. The filter is created by its class id, so Veltrane.ax must be registered\n"
         "(regsvr32 Veltrane.ax). The output is the filter's stream as a host receives it: its\n"
         "first stream after creation starts with the chain's own delay and ends with a tail\n"
         "of 1024 frames, or of the chain's delay where that is longer (1536 frames with the\n"
         "EQ group and the limiter on), so that every input frame comes out.\n"
         "\n"
         "options:\n"
         "  --set NAME=VALUE  set one parameter through IEffectControl (0..1, clamped; switches\n"
         "                    also on/off); repeatable, applied in order after the defaults\n"
         "  -h, --help        print this help\n"
         "\n"
         "parameters: " +
         veltrane::ParamAssignment::ValidNames() + "\n";
}

// Expects the arguments without the program name, since index 0 is already treated as an option or
// a file.
VtgraphOptions VtgraphOptions::Parse(const std::vector<std::wstring>& args) {
  VtgraphOptions options;
  std::vector<std::wstring> files;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    // A lone "-" or an empty argument counts as a file name. After "--" everything does, which
    // lets a name such as "-x.wav" through.
    if (optionsEnded || arg.size() < 2 || arg[0] != L'-') {
      files.push_back(arg);
      continue;
    }
    if (arg == L"--") {
      optionsEnded = true;
      continue;
    }
    if (arg == L"-h" || arg == L"--help") {
      options.help = true;
      continue;
    }
    std::wstring text;
    if (arg == L"--set") {
      if (i + 1 >= args.size()) throw ToolError::Usage("--set: missing value");
      // The next argument is consumed whatever it looks like, even if it starts with a dash.
      text = args[++i];
    } else if (arg.compare(0, 6, L"--set=") == 0) {
      // Six characters are the length of "--set=", so "--set=A=1" leaves "A=1".
      text = arg.substr(6);
    } else {
      throw ToolError::Usage("unknown option '" + WideText::ToUtf8(arg) + "' (see --help)");
    }
    veltrane::ParamAssignment assignment;
    std::string error;
    if (!veltrane::ParamAssignment::Parse(WideText::ToUtf8(text), "--set", &assignment, &error)) {
      throw ToolError::Usage(error);
    }
    options.settings.push_back(assignment);
  }
  // Help needs no file names, but a malformed option anywhere on the line has already thrown by
  // now.
  if (options.help) return options;
  if (files.size() != 2) {
    throw ToolError::Usage(files.size() < 2 ? "expected INPUT and OUTPUT (see --help)"
                                            : "unexpected argument '" + WideText::ToUtf8(files[2]) + "' (see --help)");
  }
  options.input = files[0];
  options.output = files[1];
  if (options.input.empty() || options.output.empty()) throw ToolError::Usage("empty file name");
  return options;
}

}  // namespace vtgraph
