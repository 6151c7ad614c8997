#pragma once
// BatchRunner: many files at once (--output-dir DIR INPUT...). Each input is
// written to DIR under its own file name, in its own container and format,
// by a FileProcessor of its own, so each output is the single-file run's bit
// for bit. `jobs` files run at a time, each on a worker thread that takes the
// next input in command-line order; with more files than cores every file
// runs single-threaded, otherwise the cores are shared out between the files
// in flight. A file that fails (unreadable, wrong channel count, a full disk)
// fails alone: its message goes to stderr at once and names it, nothing is
// written for it, the others go on. An output that would overwrite an input,
// or that another input of the same name already claims, is refused here
// too; the tool itself refuses such a batch as a whole before it starts.
//
// On a terminal one progress line stands for the whole batch (files done,
// audio seconds written, speed as a multiple of real time); at the end one
// summary line per file, in command-line order, and a total line go to
// stdout. With a loudness target every file gets its own gain to it; the
// lines then carry each output's integrated loudness and true peak, and the
// total line their spread; with --measure each file's line is followed by
// its input's and its output's figures.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/FileProcessor.h"
#include "cli/LoudnessReport.h"
#include "engine/ParamBlock.h"

namespace veltrane {

class BatchRunner {
 public:
  // `jobs` and `threads` 0: chosen from the cores.
  BatchRunner(const ParamBlock& params, uint32_t tailFrames, int32_t jobs, int32_t threads);
  void SetLoudness(const LoudnessRequest& request) { loudness_ = request; }

  // Throws CliError when DIR is not a directory or cannot be created;
  // otherwise returns the exit status: 0 when every file was written, 1 when
  // any failed.
  int Run(const std::string& outputDir, const std::vector<std::string>& inputs, std::FILE* out, std::FILE* err);

  // After Run: every file, in command-line order, for the JSON report.
  std::vector<LoudnessReport::Entry> Entries() const;
  // After Run: some output was held below its target by the ceiling.
  bool AnyCeilingLimited() const;

  // Where the output of `input` goes in `dir`.
  static std::string OutputPath(const std::string& dir, const std::string& input);

 private:
  struct Item {
    std::string input;
    std::string output;
    std::string error;  // set when it failed
    ProcessReport report;
    double seconds = 0.0;
  };

  static void PrepareDirectory(const std::string& dir);
  void Plan(const std::string& dir, const std::vector<std::string>& inputs);
  // Runs every file on the worker threads, drawing the progress line until
  // the last is done.
  void RunWorkers(std::chrono::steady_clock::time_point start);
  void Work(int32_t threadsPerFile, int32_t coresPerFile);
  // Each file's line and the total line; returns the number that failed.
  int32_t PrintSummary(std::FILE* out, double wall) const;
  void Fail(Item& item, const std::string& message);
  void DrawProgress(double elapsed);
  void ClearProgress();

  ParamBlock params_;
  uint32_t tailFrames_ = 0;
  int32_t jobs_ = 0;
  int32_t threads_ = 0;
  LoudnessRequest loudness_;

  std::vector<Item> items_;
  std::atomic<size_t> next_{0};
  std::atomic<int64_t> audioMicroseconds_{0};

  // Guards the counters below and the error stream, touched once per file.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t finished_ = 0;
  std::FILE* err_ = stderr;
  bool terminal_ = false;
  bool drawn_ = false;
};

}  // namespace veltrane
