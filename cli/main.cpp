// veltrane: runs an audio file through the Veltrane engine and writes the
// result. The units: Options reads the command line, SettingsFile the
// settings records, FileProcessor streams the audio through the engine; this
// file only puts them in order and reports.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli/BatchRunner.h"
#include "cli/CliError.h"
#include "cli/FileIdentity.h"
#include "cli/FileProcessor.h"
#include "cli/LoudnessMeter.h"
#include "cli/LoudnessReport.h"
#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "cli/ReportLine.h"
#include "cli/SettingsFile.h"
#include "cli/SoundFile.h"
#include "cli/TempOutput.h"
#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamListing.h"
#include "engine/ParamUnits.h"

namespace veltrane {
namespace {

constexpr const char* kVersion = VELTRANE_VERSION;

void Warn(const std::string& message) {
  std::fprintf(stderr, "veltrane: warning: %s\n", message.c_str());
}

ParamBlock BuildSettings(const Options& options) {
  for (const std::string& w : options.warnings) Warn(w);
  ParamBlock params = ParamBlock::Defaults();
  for (const SettingStep& step : options.steps) {
    if (step.kind == SettingStep::Kind::LoadFile) {
      std::vector<std::string> warnings;
      params = SettingsFile::Load(step.path, &warnings);
      for (const std::string& w : warnings) Warn(w);
    } else {
      params[step.field] = step.value;
    }
  }
  return params;
}

// The reserved fields do nothing, so the listing leaves them out; --set and
// the settings files still take them.
void List(const ParamBlock& params) {
  std::fputs(ParamListingHeader().c_str(), stdout);
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (!kParamUnits[i].hidden) std::fputs(ParamListingRow(i, params[i]).c_str(), stdout);
  }
}

std::vector<std::string> PresetHeader() {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc = {};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
  return {std::string("Veltrane preset, written by veltrane ") + kVersion + " on " + date,
          "NAME = VALUE UNIT; parameters not listed are at their defaults (veltrane --list)."};
}

LoudnessRequest LoudnessOf(const Options& options) {
  LoudnessRequest request;
  request.measure = options.measure;
  request.target = options.loudnessTarget;
  request.targetLufs = options.loudnessLufs;
  request.ceilingDbtp = options.ceilingDbtp;
  return request;
}

// --measure INPUT: the input's loudness, nothing processed or written.
int MeasureOnly(const Options& options) {
  constexpr int64_t kBlockFrames = 4096;
  const bool fromStdin = options.input == Options::kStdStream;
  std::unique_ptr<SoundFile> file = fromStdin ? std::make_unique<SoundFile>(STDIN_FILENO, "standard input")
                                              : std::make_unique<SoundFile>(options.input);
  const SF_INFO& info = file->Info();
  LoudnessMeter meter(info.channels, info.samplerate);
  std::vector<float> block(static_cast<size_t>(kBlockFrames * info.channels));
  for (;;) {
    const int64_t got = file->ReadFloat(block.data(), kBlockFrames);
    if (got <= 0) break;
    meter.AddFloat(block.data(), static_cast<size_t>(got));
  }
  if (!file->ReadError().empty()) Warn(file->Name() + ": input ends early (" + file->ReadError() + ")");
  LoudnessReport::Entry entry;
  entry.input = fromStdin ? "standard input" : options.input;
  entry.report.inputMeasured = true;
  entry.report.inputLoudness = meter.Figures();
  std::FILE* text = options.report == Options::kReportStdout ? stderr : stdout;
  std::fputs(LoudnessReport::Blocks(entry).c_str(), text);
  if (!options.report.empty()) LoudnessReport::Write(options.report, LoudnessReport::Json({entry}));
  return kExitOk;
}

// Every file the run writes against every file it reads and every other
// one it writes, before anything is read or written: a clash would destroy
// an input (`veltrane - a.wav < a.wav`, `--save-preset a.wav a.wav b.wav`)
// or one output with another.
void CheckFiles(const Options& options) {
  std::vector<NamedFile> reads;
  std::vector<NamedFile> writes;
  struct stat st;
  auto regular = [&](int fd) { return fstat(fd, &st) == 0 && S_ISREG(st.st_mode); };
  const bool stdinRead = options.input == Options::kStdStream;
  if (stdinRead && regular(STDIN_FILENO)) reads.push_back({"standard input", "redirected from a file", STDIN_FILENO});
  if (!options.input.empty() && !stdinRead) reads.push_back({"INPUT", options.input});
  for (const std::string& input : options.inputs) reads.push_back({"INPUT", input});
  for (const SettingStep& step : options.steps) {
    if (step.kind == SettingStep::Kind::LoadFile) reads.push_back({"--settings", step.path});
  }

  const bool stdoutWritten = options.output == Options::kStdStream || options.list || options.Batch() ||
                             options.saveSettingsPath == Options::kStdStream ||
                             options.savePresetPath == Options::kStdStream;
  if (stdoutWritten && regular(STDOUT_FILENO)) {
    writes.push_back({"standard output", "redirected to a file", STDOUT_FILENO});
  }
  if (!options.output.empty() && options.output != Options::kStdStream) writes.push_back({"OUTPUT", options.output});
  if (options.Batch()) {
    for (const std::string& input : options.inputs) {
      writes.push_back(
          {"--output-dir", BatchRunner::OutputPath(options.outputDir, input), -1, "the output of " + input});
    }
  }
  for (const auto& [role, path] :
       {std::pair<const char*, const std::string*>{"--save-settings", &options.saveSettingsPath},
        {"--save-preset", &options.savePresetPath}}) {
    if (!path->empty() && *path != Options::kStdStream) writes.push_back({role, *path});
  }
  if (!options.report.empty() && options.report != Options::kReportStdout) {
    writes.push_back({"--report", options.report});
  }
  FileIdentity::CheckNoClash(reads, writes);
}

// Longer than stdio's buffer: a write that fails part way (a full disk) is
// reported with its own error here, before later calls lose it.
void PrintHelp() {
  errno = 0;
  if (std::fputs(Options::Usage().c_str(), stdout) == EOF) {
    throw CliError::Io(std::string("standard output: write failed (") + std::strerror(errno != 0 ? errno : EIO) + ")");
  }
}

// The settings files are written after the audio, so a run that fails
// writes nothing at all.
void SaveSettings(const Options& options, const ParamBlock& params) {
  if (!options.saveSettingsPath.empty()) SettingsFile::Save(options.saveSettingsPath, params);
  if (!options.savePresetPath.empty()) SettingsFile::SavePreset(options.savePresetPath, params, PresetHeader());
}

int RunBatch(const Options& options, const ParamBlock& params) {
  BatchRunner batch(params, options.tailFrames, options.jobs, options.threads);
  batch.SetLoudness(LoudnessOf(options));
  // With the JSON report on standard output, the summary lines go to standard error.
  std::FILE* lines = options.report == Options::kReportStdout ? stderr : stdout;
  int status = batch.Run(options.outputDir, options.inputs, lines, stderr);
  if (!options.report.empty()) LoudnessReport::Write(options.report, LoudnessReport::Json(batch.Entries()));
  if (status == kExitOk) SaveSettings(options, params);
  if (status == kExitOk && options.strictLoudness && batch.AnyCeilingLimited()) status = kExitIoFailure;
  return status;
}

int RunOne(const Options& options, const ParamBlock& params) {
  ProgressBar progress(stderr);
  FileProcessor processor(params, options.tailFrames, &progress);
  processor.SetOutputRequest(options.outputType, options.outputBits);
  processor.SetThreads(options.threads);
  processor.SetLoudness(LoudnessOf(options));
  const auto start = std::chrono::steady_clock::now();
  ProcessReport report;
  try {
    report = processor.Run(options.input, options.output);
  } catch (...) {
    progress.Finish();
    throw;
  }
  progress.Finish();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  for (const std::string& w : report.warnings) Warn(w);
  for (const std::string& n : report.notes) std::fprintf(stderr, "veltrane: note: %s\n", n.c_str());
  // Standard error: standard output may be the audio itself.
  std::fprintf(stderr, "%s\n", ReportLine::Format(report, wall.count()).c_str());
  LoudnessReport::Entry entry;
  entry.input = options.input == Options::kStdStream ? "standard input" : options.input;
  entry.output = options.output == Options::kStdStream ? "standard output" : options.output;
  entry.report = report;
  if (options.measure) std::fputs(LoudnessReport::Blocks(entry).c_str(), stderr);
  if (!options.report.empty()) LoudnessReport::Write(options.report, LoudnessReport::Json({entry}));
  SaveSettings(options, params);
  if (options.strictLoudness && report.loudness.ceilingLimited) return kExitIoFailure;
  return kExitOk;
}

int Run(int argc, char** argv) {
  const Options options = Options::Parse(argc, argv);
  if (options.help) {
    PrintHelp();
    return kExitOk;
  }
  if (options.version) {
    std::printf("veltrane %s\n", kVersion);
    return kExitOk;
  }
  CheckFiles(options);
  if (options.measureOnly) return MeasureOnly(options);
  const ParamBlock params = BuildSettings(options);
  if (options.list) List(params);
  if (!options.HasFiles()) {
    SaveSettings(options, params);
    return kExitOk;
  }
  return options.Batch() ? RunBatch(options, params) : RunOne(options, params);
}

}  // namespace
}  // namespace veltrane

int main(int argc, char** argv) {
  veltrane::TempOutput::InstallSignalCleanup();
  // A reader that goes away (`veltrane in.wav - | head -c 1000`) is an
  // ordinary end: the write fails with EPIPE and the run ends quietly.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const int status = veltrane::Run(argc, argv);
    // What went to standard output through stdio (--list, --help, a batch's
    // summary) is only known to have arrived once it is flushed: a full disk
    // or /dev/full shows up here, and the run has failed.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      const int error = errno;
      if (error == EPIPE) return veltrane::kExitIoFailure;
      std::fprintf(stderr, "veltrane: standard output: write failed (%s)\n",
                   error != 0 ? std::strerror(error) : "write error");
      return veltrane::kExitIoFailure;
    }
    return status;
  } catch (const veltrane::CliError& e) {
    if (*e.what() != '\0') std::fprintf(stderr, "veltrane: %s\n", e.what());
    return e.ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrane: %s\n", e.what());
    return veltrane::kExitIoFailure;
  }
}
