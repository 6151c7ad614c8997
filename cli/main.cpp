// veltrane: runs an audio file through the Veltrane engine and writes the
// result. The units: Options reads the command line, SettingsFile the
// settings records, FileProcessor streams the audio through the engine; this
// file only puts them in order and reports.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/CliError.h"
#include "cli/FileProcessor.h"
#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "cli/SettingsFile.h"
#include "cli/TempOutput.h"
#include "engine/ParamBlock.h"

namespace veltrane {
namespace {

ParamBlock BuildSettings(const Options& options) {
  ParamBlock params = ParamBlock::Defaults();
  for (const SettingStep& step : options.steps) {
    if (step.kind == SettingStep::Kind::LoadFile) {
      params = SettingsFile::Load(step.path);
    } else {
      params[step.field] = step.value;
    }
  }
  return params;
}

std::string FormatValue(int32_t field, float value) {
  if (kParamInfo[field].kind == ParamKind::Switch) return value != 0.0f ? "on" : "off";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  return text;
}

void List(const ParamBlock& params) {
  std::printf("%-16s %-7s %-8s %s\n", "name", "kind", "default", "current");
  for (int32_t i = 0; i < kParamCount; ++i) {
    const ParamInfo& info = kParamInfo[i];
    std::printf("%-16s %-7s %-8s %s\n", info.name, info.kind == ParamKind::Switch ? "switch" : "level",
                FormatValue(i, info.defaultValue).c_str(), FormatValue(i, params[i]).c_str());
  }
}

std::string Decibels(float peak) {
  if (!(peak > 0.0f)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

void Summarise(const ProcessReport& report, double wallSeconds) {
  const double audioSeconds =
      report.sampleRate > 0 ? static_cast<double>(report.outputFrames) / report.sampleRate : 0.0;
  std::string peaks = report.channels == 2 ? "peak L " + Decibels(report.peak[0]) + ", R " + Decibels(report.peak[1])
                                           : "peak " + Decibels(report.peak[0]);
  char speed[48];
  if (wallSeconds > 0.0) {
    std::snprintf(speed, sizeof speed, "%.1fx real time", audioSeconds / wallSeconds);
  } else {
    std::snprintf(speed, sizeof speed, "real time factor not measurable");
  }
  std::printf("%.3f s of audio in %.3f s (%s), %s\n", audioSeconds, wallSeconds, speed, peaks.c_str());
}

int Run(int argc, char** argv) {
  const Options options = Options::Parse(argc, argv);
  if (options.help) {
    std::fputs(Options::Usage().c_str(), stdout);
    return kExitOk;
  }
  const ParamBlock params = BuildSettings(options);
  if (options.list) List(params);
  if (!options.saveSettingsPath.empty()) SettingsFile::Save(options.saveSettingsPath, params);
  if (!options.HasFiles()) return kExitOk;

  ProgressBar progress(stderr);
  FileProcessor processor(params, options.tailFrames, &progress);
  processor.SetThreads(options.threads);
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
  Summarise(report, wall.count());
  return kExitOk;
}

}  // namespace
}  // namespace veltrane

int main(int argc, char** argv) {
  veltrane::TempOutput::InstallSignalCleanup();
  try {
    return veltrane::Run(argc, argv);
  } catch (const veltrane::CliError& e) {
    std::fprintf(stderr, "veltrane: %s\n", e.what());
    return e.ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrane: %s\n", e.what());
    return veltrane::kExitIoFailure;
  }
}
