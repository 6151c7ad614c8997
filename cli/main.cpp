// veltrane: runs an audio file through the Veltrane engine and writes the
// result. The units: Options reads the command line, SettingsFile the
// settings records, FileProcessor streams the audio through the engine; this
// file only puts them in order and reports.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/BatchRunner.h"
#include "cli/CliError.h"
#include "cli/FileProcessor.h"
#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "cli/ReportLine.h"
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
  if (options.Batch()) {
    BatchRunner batch(params, options.tailFrames, options.jobs, options.threads);
    return batch.Run(options.outputDir, options.inputs, stdout, stderr);
  }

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
  std::printf("%s\n", ReportLine::Format(report, wall.count()).c_str());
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
