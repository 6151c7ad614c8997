#include "cli/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/CliError.h"
#include "cli/OutputFormat.h"
#include "cli/StagePlan.h"
#include "engine/ParamAssignment.h"

namespace veltrane {

std::string Options::Usage() {
  return "usage: veltrane [options] INPUT OUTPUT\n"
         "       veltrane [options] --output-dir DIR INPUT...\n"
         "       veltrane --measure [--report json|FILE] INPUT\n"
         "       veltrane [options] --list | --save-preset FILE | --save-settings FILE\n"
         "\n"
         "Runs an audio file (mono or stereo; WAV, AIFF, FLAC, Ogg, MP3, ...) through the Veltrane\n"
         "effect and writes OUTPUT, time aligned with the input and exactly as long (plus --tail).\n"
         "OUTPUT's extension chooses the container:\n"
         "  " +
         OutputFormat::TypeList() +
         "\n"
         "(any other extension keeps the input's). '-' as INPUT reads standard input, as OUTPUT\n"
         "writes standard output (WAV unless --type says otherwise); progress and the summary go\n"
         "to standard error.\n"
         "\n"
         "options:\n"
         "  --set NAME=VALUE      set one parameter, in its unit (bass=60%, eqLow=+5dB, limit=6dB,\n"
         "                        volumeLeft=-3dB, eqOn=off) or as the normalised 0..1 value;\n"
         "                        out of range values are clamped with a warning; repeatable,\n"
         "                        applied in order after the defaults (see --list)\n"
         "  --settings FILE       load a text preset or a 104-byte settings record\n"
         "  --save-preset FILE    write the settings in force as a text preset (- prints it)\n"
         "  --save-settings FILE  write the settings in force as a settings record (- prints it)\n"
         "  --type TYPE           the output container, whatever OUTPUT's extension\n"
         "  --bits 16|24|32|float the output sample format (default: the input's where the\n"
         "                        container holds it, else the container's best)\n"
         "  --tail FRAMES         append FRAMES frames of ring-out after the input's end\n"
         "  --threads N           run the effect's stages on N threads (1: one thread; default:\n"
         "                        as many as help on this machine, at most its cores, and one\n"
         "                        for files shorter than about 12 s; more than " +
         std::to_string(StagePlan::MaxThreads()) +
         " are never\n"
         "                        used: the chain has no more steps to share out); the\n"
         "                        output is the same for every N\n"
         "  --output-dir DIR      every argument is an INPUT; each is written to DIR under its\n"
         "                        own file name (DIR is created if missing)\n"
         "  --jobs N              with --output-dir: process N files at a time (default: the\n"
         "                        number of cores)\n"
         "  --measure             measure the EBU R128 loudness (libebur128): of INPUT alone\n"
         "                        when no OUTPUT is given (nothing is processed; printed on\n"
         "                        standard output), else of the input and of the output written\n"
         "                        (printed after the summary); lines 'integrated' (LUFS),\n"
         "                        'range' (LU), 'sample peak' (dBFS), 'true peak' (dBTP)\n"
         "  --loudness LUFS       scale the output by one constant gain after the effect so\n"
         "                        that its integrated loudness is LUFS (-70 to 0, e.g. -23 for\n"
         "                        broadcast, -14 for streaming); the effect's settings are not\n"
         "                        changed. The effect runs once into a temporary float file\n"
         "                        (in $TMPDIR, else /tmp, as large as the output in float), which\n"
         "                        is measured, then read back through the gain; the progress\n"
         "                        bar shows both passes. A silent file, or one shorter than\n"
         "                        the 400 ms gating block, gets no gain (a note says so)\n"
         "  --true-peak DBTP      with --loudness: the true-peak ceiling (-50 to 0; default\n"
         "                        -1.0); when the target's gain would put the true peak above\n"
         "                        it, the gain is lowered to the largest that keeps it and a\n"
         "                        warning gives the loudness reached\n"
         "  --strict-loudness     with --loudness: exit with status 1 when the ceiling kept\n"
         "                        the output from the target (the output is still written)\n"
         "  --report json|FILE    with --measure or --loudness: the figures of every file as\n"
         "                        JSON, on standard output ('json' or '-'; the lines that would go\n"
         "                        there go to standard error instead) or into FILE\n"
         "  --list                print every parameter: meaning, range, default, current value\n"
         "  --version             print the version\n"
         "  -h, --help            print this help\n"
         "\n"
         "parameters: " +
         ParamAssignment::ValidNames() +
         "\n"
         "\n"
         "exit status: 0 done, 1 input/output or environment failure (or, with --strict-loudness,\n"
         "a loudness target the ceiling did not let through), 2 bad usage or input\n";
}

SettingStep Options::ParseAssignment(const std::string& text) {
  ParamAssignment assignment;
  std::string error;
  if (!ParamAssignment::Parse(text, "--set", &assignment, &error)) throw CliError::Usage(error);
  if (!assignment.warning.empty()) warnings.push_back(assignment.warning);
  SettingStep step;
  step.kind = SettingStep::Kind::SetValue;
  step.field = assignment.field;
  step.value = assignment.value;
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

int32_t Options::ParseCount(const std::string& name, const std::string& text) {
  bool digits = !text.empty() && text.size() <= 4;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const int32_t v = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (v >= 1 && v <= kMaxCount) return v;
  }
  throw CliError::Usage(name + ": bad count '" + text + "' (expected 1 to " + std::to_string(kMaxCount) + ")");
}

double Options::ParseLevel(const std::string& name, const std::string& text, double low, double high) {
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno == 0 && end != nullptr && *end == '\0' && std::isfinite(v) && v >= low && v <= high) return v;
  }
  char range[64];
  std::snprintf(range, sizeof range, "%g to %g", low, high);
  throw CliError::Usage(name + ": bad level '" + text + "' (expected a number from " + range + ")");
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
    } else if (name == "--version") {
      noValue();
      options.version = true;
    } else if (name == "--list") {
      noValue();
      options.list = true;
    } else if (name == "--set") {
      options.steps.push_back(options.ParseAssignment(value()));
    } else if (name == "--settings") {
      SettingStep step;
      step.kind = SettingStep::Kind::LoadFile;
      step.path = value();
      if (step.path.empty()) throw CliError::Usage("--settings: empty file name");
      options.steps.push_back(step);
    } else if (name == "--save-settings") {
      options.saveSettingsPath = value();
      if (options.saveSettingsPath.empty()) throw CliError::Usage("--save-settings: empty file name");
    } else if (name == "--save-preset") {
      options.savePresetPath = value();
      if (options.savePresetPath.empty()) throw CliError::Usage("--save-preset: empty file name");
    } else if (name == "--type") {
      options.outputType = value();
      OutputFormat::CheckType(options.outputType);
    } else if (name == "--bits") {
      options.outputBits = value();
      OutputFormat::CheckBits(options.outputBits);
    } else if (name == "--tail") {
      options.tailFrames = ParseTail(value());
    } else if (name == "--threads") {
      options.threads = ParseCount(name, value());
    } else if (name == "--jobs") {
      options.jobs = ParseCount(name, value());
    } else if (name == "--measure") {
      noValue();
      options.measure = true;
    } else if (name == "--loudness") {
      options.loudnessTarget = true;
      options.loudnessLufs = ParseLevel(name, value(), -70.0, 0.0);
    } else if (name == "--true-peak") {
      options.ceilingGiven = true;
      options.ceilingDbtp = ParseLevel(name, value(), -50.0, 0.0);
    } else if (name == "--strict-loudness") {
      noValue();
      options.strictLoudness = true;
    } else if (name == "--report") {
      options.report = value();
      if (options.report.empty()) throw CliError::Usage("--report: empty file name");
      if (options.report == kStdStream) options.report = kReportStdout;
    } else if (name == "--output-dir") {
      options.outputDir = value();
      if (options.outputDir.empty()) throw CliError::Usage("--output-dir: empty directory name");
    } else {
      throw CliError::Usage("unknown option '" + name + "' (see --help)");
    }
  }
  if (options.help || options.version) return options;

  if (!options.loudnessTarget) {
    if (options.ceilingGiven) throw CliError::Usage("--true-peak: only with --loudness (see --help)");
    if (options.strictLoudness) throw CliError::Usage("--strict-loudness: only with --loudness (see --help)");
  }
  if (!options.report.empty() && !options.measure && !options.loudnessTarget) {
    throw CliError::Usage("--report: only with --measure or --loudness (see --help)");
  }
  const bool standalone = options.list || !options.saveSettingsPath.empty() || !options.savePresetPath.empty();
  if (options.measure && !options.Batch() && files.size() == 1) {
    if (options.loudnessTarget) throw CliError::Usage("--loudness: expected INPUT and OUTPUT (see --help)");
    if (files[0].empty()) throw CliError::Usage("empty file name");
    options.measureOnly = true;
    options.input = files[0];
    return options;
  }
  if (options.Batch()) {
    if (files.empty()) throw CliError::Usage("--output-dir: expected at least one INPUT (see --help)");
    for (const std::string& f : files) {
      if (f.empty()) throw CliError::Usage("empty file name");
    }
    options.inputs = files;
  } else if (options.jobs != 0) {
    throw CliError::Usage("--jobs: only with --output-dir (see --help)");
  } else if (files.size() == 2) {
    options.input = files[0];
    options.output = files[1];
    if (options.input.empty() || options.output.empty()) throw CliError::Usage("empty file name");
  } else if (!(files.empty() && standalone)) {
    throw CliError::Usage(files.size() < 2 ? "expected INPUT and OUTPUT (see --help)"
                                           : "unexpected argument '" + files[2] + "' (see --help)");
  }
  // Standard output carries the audio: nothing else may go there.
  if (options.output == kStdStream) {
    if (options.list)
      throw CliError::Usage("--list prints to standard output, which carries the audio with '-' as OUTPUT");
    if (options.report == kReportStdout) {
      throw CliError::Usage("--report: standard output carries the audio with '-' as OUTPUT; give the report a file name");
    }
    for (const std::string* path : {&options.saveSettingsPath, &options.savePresetPath}) {
      if (*path == kStdStream)
        throw CliError::Usage("'-' as a settings file and as OUTPUT: give the settings a file name");
    }
  }
  return options;
}

}  // namespace veltrane
