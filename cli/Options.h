#pragma once
// Options: the parsed command line of the tool. Parsing only checks the shape
// of the arguments and the values that need no file (parameter names, numbers,
// on/off); settings files are read later, in command-line order, by
// SettingsFile, so `--settings a --set bass=1` and `--set bass=1 --settings a`
// mean what they say: the later one wins.
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

struct SettingStep {
  enum class Kind { SetValue, LoadFile };
  Kind kind = Kind::SetValue;
  int32_t field = -1;  // SetValue: index into the parameter table
  float value = 0.0f;  // SetValue: already clamped into 0..1
  std::string path;    // LoadFile: a settings record or a text preset
};

class Options {
 public:
  static constexpr uint32_t kMaxTailFrames = 0x7FFFFFFFu;
  static constexpr int32_t kMaxCount = 64;  // --threads, --jobs

  // Throws CliError (exit status 2) for anything malformed.
  static Options Parse(int argc, const char* const* argv);
  static std::string Usage();

  // The name INPUT or OUTPUT takes for standard input or output.
  static constexpr const char* kStdStream = "-";

  bool help = false;
  bool version = false;
  bool list = false;
  uint32_t tailFrames = 0;
  std::string saveSettingsPath;
  std::string savePresetPath;
  std::string outputType;  // --type: a container's extension, or empty
  std::string outputBits;  // --bits: 16, 24, 32, float, or empty
  std::vector<SettingStep> steps;
  std::vector<std::string> warnings;  // values --set clamped into range
  std::string input;
  std::string output;
  int32_t threads = 0;              // 0: chosen from the measured stage costs
  int32_t jobs = 0;                 // 0: the number of cores
  std::string outputDir;            // batch mode when not empty
  std::vector<std::string> inputs;  // batch mode's inputs

  // Loudness: --measure, --loudness, --true-peak, --strict-loudness, --report.
  static constexpr double kDefaultCeiling = -1.0;
  static constexpr const char* kReportStdout = "json";  // --report json: on standard output
  bool measure = false;
  bool measureOnly = false;  // --measure INPUT: no effect, no OUTPUT
  bool loudnessTarget = false;
  double loudnessLufs = 0.0;
  bool ceilingGiven = false;
  double ceilingDbtp = kDefaultCeiling;
  bool strictLoudness = false;
  std::string report;  // empty: none; kReportStdout; else a file

  bool HasFiles() const { return !input.empty() || !inputs.empty(); }
  bool Batch() const { return !outputDir.empty(); }

 private:
  struct OptionRule {
    const char* name;  // "--set", or "-h"
    bool takesValue;
    void (*apply)(Options& options, const std::string& name, const std::string& value);
  };
  static const OptionRule kOptionRules[];

  // The steps of Parse: the options in order (returning the other
  // arguments), the options that only go with others, the files in their
  // roles, and what may not share standard output with the audio.
  std::vector<std::string> ReadOptions(int argc, const char* const* argv);
  void CheckLoudnessOptions() const;
  void PlaceFiles(const std::vector<std::string>& files);
  void CheckStandardOutput() const;

  SettingStep ParseAssignment(const std::string& text);
  static uint32_t ParseTail(const std::string& text);
  static int32_t ParseCount(const std::string& name, const std::string& text);
  static double ParseLevel(const std::string& name, const std::string& text, double low, double high);
};

}  // namespace veltrane
