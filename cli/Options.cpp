/*
 * Turns the argument vector into one Options object, or throws a usage error. Parse drives it:
 * ReadOptions looks each option up in the rule table, whose handlers check the value and store it
 * in the object, and hands back the remaining arguments as file names. CheckLoudnessOptions,
 * PlaceFiles and CheckStandardOutput then judge combinations, which can be done only once
 * everything has been read, because options may come in any order. CheckStandardOutput has to
 * follow PlaceFiles, which sets the output name it tests. The help text is also put together here.
 */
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

namespace {

// The help text in its parts: how the tool is called, then its options by
// what they are about.
std::string Synopsis() {
  // The container names come from OutputFormat's own table, so a container added there shows up in
  // the help by itself.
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
         "to standard error.\n";
}

std::string SettingsOptions() {
  return "  --set NAME=VALUE      set one parameter, in its unit (bass=60%, eqLow=+5dB, limit=6dB,\n"
         "                        volumeLeft=-3dB, eqOn=off) or as the normalised 0..1 value;\n"
         "                        out of range values are clamped with a warning; repeatable,\n"
         "                        applied in order after the defaults (see --list)\n"
         "  --settings FILE       load a text preset or a 104-byte settings record\n"
         "  --save-preset FILE    write the settings in force as a text preset (- prints it)\n"
         "  --save-settings FILE  write the settings in force as a settings record (- prints it)\n";
}

std::string OutputOptions() {
  // The thread limit is asked of StagePlan when the text is built, so the help follows the plan.
  return "  --type TYPE           the output container, whatever OUTPUT's extension\n"
         "  --bits 16|24|32|float the output sample format (default: the input's where the\n"
         "                        container holds it, else the container's best)\n"
         "  --tail FRAMES         append FRAMES frames of ring-out after the input's end\n"
         "  --threads N           run the effect's stages on N threads (1: one thread; default:\n"
         "                        as many as help on this machine, at most its cores, and one\n"
         "                        for files shorter than about 12 s; more than " +
         std::to_string(StagePlan::MaxThreads()) +
         " are never\n"
         "                        used: the chain has no more steps to share out); the\n"
         "                        output is the same for every N\n";
}

std::string BatchOptions() {
  return "  --output-dir DIR      every argument is an INPUT; each is written to DIR under its\n"
         "                        own file name (DIR is created if missing)\n"
         "  --jobs N              with --output-dir: process N files at a time (default: the\n"
         "                        number of cores)\n";
}

std::string LoudnessOptions() {
  return "  --measure             measure the EBU R128 loudness (libebur128): of INPUT alone\n"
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
         "                        there go to standard error instead) or into FILE\n";
}

// An option's value that names a file or directory: refused when empty.
std::string Named(const std::string& name, const std::string& value, const char* what) {
  // Elsewhere an empty string means that the option was not given (Batch() tests outputDir that
  // way), so "--output-dir=" would otherwise be ignored without a word.
  if (value.empty()) throw CliError::Usage(name + ": empty " + what);
  return value;
}

}  // namespace

std::string Options::Usage() {
  return Synopsis() + "\noptions:\n" + SettingsOptions() + OutputOptions() + BatchOptions() + LoudnessOptions() +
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

// Turns one NAME=VALUE into a SetValue step. A text that does not parse is a usage error, while a
// value that was merely adjusted goes through with its warning kept in warnings, which is why this
// parser is not static like the others.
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

// Accepts decimal digits only, from 0 to kMaxTailFrames. The digit check comes first because
// strtoull alone would skip leading blanks and take a sign, turning "-1" into a huge number.
// Whatever fails a test falls through to the one throw at the end.
uint32_t Options::ParseTail(const std::string& text) {
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // strtoull leaves errno alone on success, so it must be cleared for a number too large for the
    // type to be told apart by ERANGE. The limit also makes the cast to 32 bits lossless.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == 0 && v <= kMaxTailFrames) return static_cast<uint32_t>(v);
  }
  throw CliError::Usage("--tail: bad frame count '" + text + "' (expected 0 to " + std::to_string(kMaxTailFrames) +
                        ")");
}

// Accepts 1 to kMaxCount. Zero is refused because threads and jobs use 0 for "not given". At most
// four digits are let through, so strtol cannot overflow and errno need not be looked at: "0008"
// is 8, "64" passes, "65" and "00008" are refused.
int32_t Options::ParseCount(const std::string& name, const std::string& text) {
  bool digits = !text.empty() && text.size() <= 4;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const int32_t v = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (v >= 1 && v <= kMaxCount) return v;
  }
  throw CliError::Usage(name + ": bad count '" + text + "' (expected 1 to " + std::to_string(kMaxCount) + ")");
}

// Reads a finite number with both limits included. The whole text must be consumed: "-14dB" stops
// strtod at the 'd' and is refused, as are "nan" and "inf", which strtod itself would accept.
double Options::ParseLevel(const std::string& name, const std::string& text, double low, double high) {
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno == 0 && end != nullptr && *end == '\0' && std::isfinite(v) && v >= low && v <= high) return v;
  }
  char range[64];
  // %g writes the limits without trailing zeros, as "-70 to 0".
  std::snprintf(range, sizeof range, "%g to %g", low, high);
  throw CliError::Usage(name + ": bad level '" + text + "' (expected a number from " + range + ")");
}

// One row per option. The flags take no value; the others take theirs as
// "--name VALUE" or "--name=VALUE", checked here as far as no file is needed.
const Options::OptionRule Options::kOptionRules[] = {
    {"-h", false, [](Options& o, const std::string&, const std::string&) { o.help = true; }},
    {"--help", false, [](Options& o, const std::string&, const std::string&) { o.help = true; }},
    {"--version", false, [](Options& o, const std::string&, const std::string&) { o.version = true; }},
    {"--list", false, [](Options& o, const std::string&, const std::string&) { o.list = true; }},
    {"--set", true,
     [](Options& o, const std::string&, const std::string& v) { o.steps.push_back(o.ParseAssignment(v)); }},
    {"--settings", true,
     [](Options& o, const std::string& name, const std::string& v) {
       // Files and single values share the one steps list, which keeps their command-line order;
       // that order decides which setting wins.
       SettingStep step;
       step.kind = SettingStep::Kind::LoadFile;
       step.path = Named(name, v, "file name");
       o.steps.push_back(step);
     }},
    {"--save-settings", true,
     [](Options& o, const std::string& name, const std::string& v) { o.saveSettingsPath = Named(name, v, "file name"); }},
    {"--save-preset", true,
     [](Options& o, const std::string& name, const std::string& v) { o.savePresetPath = Named(name, v, "file name"); }},
    {"--type", true,
     [](Options& o, const std::string&, const std::string& v) {
       // Stored before it is checked, which does no harm: a refusal throws, and the object under
       // construction in Parse is discarded.
       o.outputType = v;
       OutputFormat::CheckType(o.outputType);
     }},
    {"--bits", true,
     [](Options& o, const std::string&, const std::string& v) {
       o.outputBits = v;
       OutputFormat::CheckBits(o.outputBits);
     }},
    {"--tail", true, [](Options& o, const std::string&, const std::string& v) { o.tailFrames = ParseTail(v); }},
    {"--threads", true,
     [](Options& o, const std::string& name, const std::string& v) { o.threads = ParseCount(name, v); }},
    {"--jobs", true, [](Options& o, const std::string& name, const std::string& v) { o.jobs = ParseCount(name, v); }},
    {"--measure", false, [](Options& o, const std::string&, const std::string&) { o.measure = true; }},
    {"--loudness", true,
     [](Options& o, const std::string& name, const std::string& v) {
       // A flag of its own is needed because every value in the range is a valid target, 0
       // included, so loudnessLufs cannot show whether the option was given.
       o.loudnessTarget = true;
       o.loudnessLufs = ParseLevel(name, v, -70.0, 0.0);
     }},
    {"--true-peak", true,
     [](Options& o, const std::string& name, const std::string& v) {
       // Remembered apart from the value: a typed -1 equals the default, yet CheckLoudnessOptions
       // must still refuse it without --loudness.
       o.ceilingGiven = true;
       o.ceilingDbtp = ParseLevel(name, v, -50.0, 0.0);
     }},
    {"--strict-loudness", false, [](Options& o, const std::string&, const std::string&) { o.strictLoudness = true; }},
    {"--report", true,
     [](Options& o, const std::string& name, const std::string& v) {
       o.report = Named(name, v, "file name");
       // Both spellings of standard output are folded into kReportStdout, so later code has a
       // single value to compare with.
       if (o.report == kStdStream) o.report = kReportStdout;
     }},
    {"--output-dir", true,
     [](Options& o, const std::string& name, const std::string& v) { o.outputDir = Named(name, v, "directory name"); }},
};

// Applies the options from left to right and returns the other arguments in their order. An option
// given twice overwrites its earlier value, except --set and --settings, which add a step each
// time.
std::vector<std::string> Options::ReadOptions(int argc, const char* const* argv) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is shorter than two characters and so counts as a file name, meaning a standard
    // stream. An empty argument lands here as well and is refused later by PlaceFiles. After "--"
    // everything is a file name, even with a leading dash.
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
    std::string value;
    bool hasInline = false;
    const size_t eq = arg.find('=');
    // Only the first '=' splits, so "--set=bass=60%" gives the name "--set" and the value
    // "bass=60%". Single-dash arguments are not split: "-h=x" is looked up whole and is unknown.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasInline = true;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : kOptionRules) {
      // Names must match in full; abbreviations are not recognised. The table holds each name
      // once, so going on after a match changes nothing.
      if (name == r.name) rule = &r;
    }
    if (rule == nullptr) throw CliError::Usage("unknown option '" + name + "' (see --help)");
    // hasInline is tested, not the value, so that "--list=" with nothing after the sign is refused
    // too.
    if (!rule->takesValue && hasInline) throw CliError::Usage(name + ": takes no value");
    if (rule->takesValue && !hasInline) {
      if (i + 1 >= argc) throw CliError::Usage(name + ": missing value");
      // The next argument is taken whatever it looks like, which is what lets "--loudness -14"
      // work despite the dash. Advancing i keeps the loop from reading it again as an option or
      // file.
      value = argv[++i];
    }
    rule->apply(*this, name, value);
  }
  return files;
}

// Refuses options that would have no effect without another one. It looks at the finished object,
// so "--true-peak -2 --loudness -14" passes in either order.
void Options::CheckLoudnessOptions() const {
  if (!loudnessTarget) {
    if (ceilingGiven) throw CliError::Usage("--true-peak: only with --loudness (see --help)");
    if (strictLoudness) throw CliError::Usage("--strict-loudness: only with --loudness (see --help)");
  }
  if (!report.empty() && !measure && !loudnessTarget) {
    throw CliError::Usage("--report: only with --measure or --loudness (see --help)");
  }
}

void Options::PlaceFiles(const std::vector<std::string>& files) {
  // These requests are complete without any audio file, so an empty file list is accepted for them
  // at the end of the chain below.
  const bool standalone = list || !saveSettingsPath.empty() || !savePresetPath.empty();
  // The order of the branches matters. With --measure, one file alone is only measured, but two
  // files fall through to the ordinary INPUT and OUTPUT case, and with --output-dir even a single
  // file is a batch input.
  if (measure && !Batch() && files.size() == 1) {
    // A target needs an OUTPUT to write the scaled audio to, and there is none here.
    if (loudnessTarget) throw CliError::Usage("--loudness: expected INPUT and OUTPUT (see --help)");
    if (files[0].empty()) throw CliError::Usage("empty file name");
    measureOnly = true;
    input = files[0];
  } else if (Batch()) {
    if (files.empty()) throw CliError::Usage("--output-dir: expected at least one INPUT (see --help)");
    for (const std::string& f : files) {
      if (f.empty()) throw CliError::Usage("empty file name");
    }
    // A batch fills inputs and leaves input and output empty, so CheckStandardOutput has nothing
    // to object to.
    inputs = files;
  } else if (jobs != 0) {
    throw CliError::Usage("--jobs: only with --output-dir (see --help)");
  } else if (files.size() == 2) {
    input = files[0];
    output = files[1];
    if (input.empty() || output.empty()) throw CliError::Usage("empty file name");
  } else if (!(files.empty() && standalone)) {
    // Two files were handled above, so what is left is none, one, or at least three; files[2] is
    // read only in the last case and names the first argument too many.
    throw CliError::Usage(files.size() < 2 ? "expected INPUT and OUTPUT (see --help)"
                                           : "unexpected argument '" + files[2] + "' (see --help)");
  }
}

// Standard output carries the audio: nothing else may go there.
void Options::CheckStandardOutput() const {
  // Measuring alone, a batch and a run without files all leave output empty and return here, so
  // "--list" or "--save-preset -" may print when no audio goes out.
  if (output != kStdStream) return;
  if (list) throw CliError::Usage("--list prints to standard output, which carries the audio with '-' as OUTPUT");
  // ReadOptions has already turned "-" into kReportStdout, so this one test covers both spellings.
  if (report == kReportStdout) {
    throw CliError::Usage(
        "--report: standard output carries the audio with '-' as OUTPUT; give the report a file name");
  }
  for (const std::string* path : {&saveSettingsPath, &savePresetPath}) {
    if (*path == kStdStream)
      throw CliError::Usage("'-' as a settings file and as OUTPUT: give the settings a file name");
  }
}

Options Options::Parse(int argc, const char* const* argv) {
  Options options;
  const std::vector<std::string> files = options.ReadOptions(argc, argv);
  // Help and version skip the combination checks, so "--help" works without file names. The whole
  // command line has been read by then, though, so an unknown option or a bad value still throws,
  // even after "--help".
  if (options.help || options.version) return options;
  options.CheckLoudnessOptions();
  options.PlaceFiles(files);
  options.CheckStandardOutput();
  return options;
}

}  // namespace veltrane
