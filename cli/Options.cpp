#include "cli/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/CliError.h"
#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

std::string ValidNames() {
  std::string names;
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (i > 0) names += ", ";
    names += kParamInfo[i].name;
  }
  return names;
}

// A whole-string decimal number; strtod alone would accept "0.5x" as 0.5.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

std::string Options::Usage() {
  return "usage: veltrane [options] INPUT OUTPUT\n"
         "       veltrane [options] --list | --save-settings FILE\n"
         "\n"
         "Runs an audio file (mono or stereo; WAV, AIFF, FLAC, Ogg, ...) through the Veltrane\n"
         "effect and writes OUTPUT in the input's own container, rate and sample format, time\n"
         "aligned with the input and exactly as long (plus --tail).\n"
         "\n"
         "options:\n"
         "  --set NAME=VALUE      set one parameter (0..1, clamped; switches also on/off);\n"
         "                        repeatable, applied in order after the defaults\n"
         "  --settings FILE       load a 104-byte settings record\n"
         "  --save-settings FILE  write the settings in force as a settings record\n"
         "  --tail FRAMES         append FRAMES frames of ring-out after the input's end\n"
         "  --list                print every parameter: kind, default, current value\n"
         "  -h, --help            print this help\n"
         "\n"
         "parameters: " +
         ValidNames() + "\n";
}

SettingStep Options::ParseAssignment(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw CliError::Usage("--set: expected NAME=VALUE, got '" + text + "'");
  const std::string name = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  const int32_t field = FindParam(name.c_str());
  if (field < 0) {
    throw CliError::Usage("--set: unknown parameter '" + name + "'; valid names: " + ValidNames());
  }
  SettingStep step;
  step.kind = SettingStep::Kind::SetValue;
  step.field = field;
  const bool isSwitch = kParamInfo[field].kind == ParamKind::Switch;
  double number = 0.0;
  if (isSwitch && (value == "on" || value == "off")) {
    step.value = value == "on" ? 1.0f : 0.0f;
  } else if (ParseNumber(value, &number)) {
    const float clamped = ClampParam(static_cast<float>(number));
    // The switch setter stores exactly 0 or 1, whatever non-zero value it gets.
    step.value = isSwitch ? (clamped != 0.0f ? 1.0f : 0.0f) : clamped;
  } else {
    throw CliError::Usage("--set " + name + ": bad value '" + value + "' (expected a number" +
                          (isSwitch ? std::string(", on or off)") : std::string(")")));
  }
  return step;
}

uint32_t Options::ParseTail(const std::string& text) {
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == 0 && v <= kMaxTailFrames) return static_cast<uint32_t>(v);
  }
  throw CliError::Usage("--tail: bad frame count '" + text + "' (expected 0 to " + std::to_string(kMaxTailFrames) +
                        ")");
}

Options Options::Parse(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Both "--name VALUE" and "--name=VALUE".
    std::string name = arg;
    std::string inlineValue;
    bool hasInline = false;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInline = true;
    }
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= argc) throw CliError::Usage(name + ": missing value");
      return argv[++i];
    };
    auto noValue = [&]() {
      if (hasInline) throw CliError::Usage(name + ": takes no value");
    };

    if (name == "-h" || name == "--help") {
      noValue();
      options.help = true;
    } else if (name == "--list") {
      noValue();
      options.list = true;
    } else if (name == "--set") {
      options.steps.push_back(ParseAssignment(value()));
    } else if (name == "--settings") {
      SettingStep step;
      step.kind = SettingStep::Kind::LoadFile;
      step.path = value();
      if (step.path.empty()) throw CliError::Usage("--settings: empty file name");
      options.steps.push_back(step);
    } else if (name == "--save-settings") {
      options.saveSettingsPath = value();
      if (options.saveSettingsPath.empty()) throw CliError::Usage("--save-settings: empty file name");
    } else if (name == "--tail") {
      options.tailFrames = ParseTail(value());
    } else {
      throw CliError::Usage("unknown option '" + name + "' (see --help)");
    }
  }
  if (options.help) return options;

  const bool standalone = options.list || !options.saveSettingsPath.empty();
  if (files.size() == 2) {
    options.input = files[0];
    options.output = files[1];
    if (options.input.empty() || options.output.empty()) throw CliError::Usage("empty file name");
  } else if (!(files.empty() && standalone)) {
    throw CliError::Usage(files.size() < 2 ? "expected INPUT and OUTPUT (see --help)"
                                           : "unexpected argument '" + files[2] + "' (see --help)");
  }
  return options;
}

}  // namespace veltrane
