/*
 * Processes a list of files into one output directory on several worker threads. Run prepares the
 * directory and plans every output path before any worker starts, so conflicting names are refused
 * without touching a file. Workers then claim items through an atomic index, while the calling
 * thread redraws progress until the finished count reaches the number of items. The mutex guards
 * that count and the terminal output; the item list keeps its size while workers run. The summary
 * is printed after all workers have joined, in input order whatever order the files finished in.
 */
#include "cli/BatchRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "cli/CliError.h"
#include "cli/FileIdentity.h"
#include "cli/ReportLine.h"
#include "cli/StagePlan.h"

namespace veltrane {

namespace {

// Longest wait between progress redraws; a finished file wakes the drawing thread sooner.
constexpr std::chrono::milliseconds kRedraw{200};
constexpr double kMicroseconds = 1e6;

// Returns what follows the last slash: "a/b.wav" gives "b.wav", and "a/" gives an empty name,
// which Plan refuses.
std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The outputs' loudness for the total line: the spread of their integrated
// loudness and the highest true peak.
struct LoudnessSpread {
  bool measured = false;
  // The infinities are identities for min and max, so the first measured value replaces them. If
  // no output has a loudness, loudest stays infinite and Text prints -inf.
  double quietest = std::numeric_limits<double>::infinity();
  double loudest = -std::numeric_limits<double>::infinity();
  double highestPeak = -std::numeric_limits<double>::infinity();

  void Add(const LoudnessFigures& f) {
    measured = true;
    if (f.HasLoudness()) {
      quietest = std::min(quietest, f.integrated);
      loudest = std::max(loudest, f.integrated);
    }
    // The peak counts even for an output without an integrated loudness.
    highestPeak = std::max(highestPeak, LoudnessFigures::Decibels(f.truePeak));
  }

  // "; integrated -23.1 LUFS to -23.0 LUFS, highest true peak ...", or empty.
  std::string Text() const {
    if (!measured) return "";
    std::string text = std::isfinite(loudest) ? "; integrated " + LoudnessReport::Level(quietest, "LUFS") + " to " +
                                                    LoudnessReport::Level(loudest, "LUFS")
                                              : "; integrated -inf LUFS";
    return text + ", highest true peak " + LoudnessReport::Level(highestPeak, "dBTP");
  }
};

}  // namespace

BatchRunner::BatchRunner(const ParamBlock& params, uint32_t tailFrames, int32_t jobs, int32_t threads)
    : params_(params), tailFrames_(tailFrames), jobs_(jobs), threads_(threads) {}

// Creates the directory and any missing parents, as `mkdir -p` does.
void BatchRunner::PrepareDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw CliError::Usage(dir + ": --output-dir is not a directory");
    return;
  }
  // Tries each prefix that ends before a slash or at the end of the path: "a/b/c" gives "a", "a/b"
  // and "a/b/c". Starting at 1 keeps a leading slash from producing an empty prefix.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string prefix = dir.substr(0, at);
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw CliError::Usage(prefix + ": --output-dir is not a directory");
      continue;
    }
    // EEXIST is accepted because something else may create the directory between the stat and this
    // call.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      throw CliError::Io(dir + ": cannot create the output directory: " + std::strerror(errno));
    }
  }
}

std::string BatchRunner::OutputPath(const std::string& dir, const std::string& input) {
  return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + FileName(input);
}

void BatchRunner::Plan(const std::string& dir, const std::vector<std::string>& inputs) {
  items_.clear();
  for (const std::string& input : inputs) {
    Item item;
    item.input = input;
    const std::string name = FileName(input);
    item.output = OutputPath(dir, input);
    if (name.empty() || name == "." || name == "..") {
      item.error = input + ": not a file name";
    } else {
      // Compares against every input, not just this one, since a worker could otherwise overwrite
      // a file that another has yet to read.
      for (const std::string& other : inputs) {
        if (FileIdentity::Same(item.output, other)) {
          item.error = input + ": its output " + item.output + " would overwrite the input " + other;
          break;
        }
      }
      for (const Item& earlier : items_) {
        // The first claimant keeps the path: with a/x.wav and b/x.wav, the second is refused. An
        // earlier item that was itself refused writes nothing, so it claims no path.
        if (item.error.empty() && earlier.error.empty() && FileIdentity::Same(item.output, earlier.output)) {
          item.error = input + ": its output " + item.output + " is already the output of " + earlier.input;
        }
      }
    }
    items_.push_back(item);
  }
}

int BatchRunner::Run(const std::string& outputDir, const std::vector<std::string>& inputs, std::FILE* out,
                     std::FILE* err) {
  // Set before any call to Fail, which prints through this stream.
  err_ = err;
  terminal_ = isatty(fileno(err)) != 0;
  PrepareDirectory(outputDir);
  Plan(outputDir, inputs);

  next_ = 0;
  finished_ = 0;
  audioMicroseconds_ = 0;
  const auto start = std::chrono::steady_clock::now();
  for (Item& item : items_) {
    // Fail also adds to the finished count. Workers skip these items, so without this the wait in
    // RunWorkers would never end.
    if (!item.error.empty()) Fail(item, item.error);
  }
  RunWorkers(start);
  return PrintSummary(out, SecondsSince(start)) > 0 ? kExitIoFailure : kExitOk;
}

void BatchRunner::RunWorkers(std::chrono::steady_clock::time_point start) {
  const int32_t cores = StagePlan::AvailableCores();
  const int32_t files = static_cast<int32_t>(items_.size());
  // An empty list still gives one worker, which returns at once. With 8 cores, 3 files and no set
  // job count this is 3 jobs, and coresPerFile below is 8 / 3 = 2.
  const int32_t jobs = std::max(1, std::min(jobs_ > 0 ? jobs_ : cores, files));
  // With more files than cores every core already has a file; otherwise the
  // files in flight share the cores out.
  const int32_t threadsPerFile = threads_ > 0 ? threads_ : (files > cores ? 1 : 0);
  const int32_t coresPerFile = std::max(1, cores / jobs);

  std::vector<std::thread> workers;
  for (int32_t j = 0; j < jobs; ++j) workers.emplace_back(&BatchRunner::Work, this, threadsPerFile, coresPerFile);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Refused items are already in the count. The condition is checked again after every wakeup,
    // so timeouts and spurious wakeups only cause a redraw.
    while (finished_ < items_.size()) {
      DrawProgress(SecondsSince(start));
      // Releases the mutex while waiting, which lets workers record their results.
      changed_.wait_for(lock, kRedraw);
    }
    ClearProgress();
  }
  // After the joins the items can be read without the mutex.
  for (std::thread& w : workers) w.join();
}

int32_t BatchRunner::PrintSummary(std::FILE* out, double wall) const {
  const int32_t files = static_cast<int32_t>(items_.size());
  int32_t failed = 0;
  double audioSeconds = 0.0;
  LoudnessSpread spread;
  for (const Item& item : items_) {
    if (!item.error.empty()) {
      ++failed;
      std::fprintf(out, "failed: %s\n", item.error.c_str());
      continue;
    }
    // Frames over rate gives seconds: 441000 frames at 44100 Hz add 10 s. Failed files never get
    // here, so the total covers written audio only.
    audioSeconds += static_cast<double>(item.report.outputFrames) / item.report.sampleRate;
    // A truncated input is written whole as far as it goes; its warning
    // comes with its summary so the two are read together.
    for (const std::string& warning : item.report.warnings) {
      std::fprintf(err_, "veltrane: warning: %s\n", warning.c_str());
    }
    for (const std::string& note : item.report.notes) std::fprintf(err_, "veltrane: note: %s\n", note.c_str());
    if (item.report.outputMeasured) spread.Add(item.report.outputLoudness);
    std::fprintf(out, "%s -> %s: %s\n", item.input.c_str(), item.output.c_str(),
                 ReportLine::Format(item.report, item.seconds).c_str());
    if (loudness_.measure) {
      LoudnessReport::Entry entry;
      entry.input = item.input;
      entry.output = item.output;
      entry.report = item.report;
      std::fputs(LoudnessReport::Blocks(entry).c_str(), out);
    }
  }
  std::fprintf(out, "%d files: %d written, %d failed; %.3f s of audio in %.3f s (%s)%s\n", files, files - failed,
               failed, audioSeconds, wall, ReportLine::Speed(audioSeconds, wall).c_str(), spread.Text().c_str());
  // Run turns a count above zero into the I/O failure exit code.
  return failed;
}

// Includes failed items with their error text, in input order. It takes no lock, so call it only
// when no workers are running.
std::vector<LoudnessReport::Entry> BatchRunner::Entries() const {
  std::vector<LoudnessReport::Entry> entries;
  for (const Item& item : items_) {
    LoudnessReport::Entry e;
    e.input = item.input;
    e.output = item.output;
    e.error = item.error;
    e.report = item.report;
    entries.push_back(e);
  }
  return entries;
}

bool BatchRunner::AnyCeilingLimited() const {
  for (const Item& item : items_) {
    if (item.error.empty() && item.report.loudness.ceilingLimited) return true;
  }
  return false;
}

void BatchRunner::Work(int32_t threadsPerFile, int32_t coresPerFile) {
  for (;;) {
    // The atomic increment hands each index to exactly one worker, which lets that worker fill in
    // the item's report and time without the mutex. Each worker stops at its first index past the
    // end.
    const size_t index = next_.fetch_add(1);
    if (index >= items_.size()) return;
    Item& item = items_[index];
    if (!item.error.empty()) continue;  // refused up front, already counted
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    // An exception leaving a thread function would end the whole process, so a file's failure is
    // caught here and the worker goes on to the next one.
    try {
      FileProcessor processor(params_, tailFrames_, nullptr);
      processor.SetThreads(threadsPerFile, coresPerFile);
      processor.SetAudioCounter(&audioMicroseconds_);
      processor.SetLoudness(loudness_);
      item.report = processor.Run(item.input, item.output);
    } catch (const std::exception& e) {
      error = e.what();
      // An empty string stands for success below, so an exception without text needs a message of
      // its own.
      if (error.empty()) error = item.input + ": failed";
    }
    item.seconds = SecondsSince(start);
    if (!error.empty()) {
      Fail(item, error);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
      changed_.notify_all();
    }
  }
}

// Takes the mutex itself, so the caller must not hold it. The progress line is wiped first so the
// message starts on a clean line; the next redraw brings it back.
void BatchRunner::Fail(Item& item, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  item.error = message;
  ClearProgress();
  std::fprintf(err_, "veltrane: %s\n", message.c_str());
  std::fflush(err_);
  ++finished_;
  changed_.notify_all();
}

// Called with the mutex held.
void BatchRunner::DrawProgress(double elapsed) {
  if (!terminal_) return;
  // Relaxed order is enough, as the figure is only displayed and no other data depends on it.
  const double audio = static_cast<double>(audioMicroseconds_.load(std::memory_order_relaxed)) / kMicroseconds;
  // The carriage return redraws over the same line, and the trailing blanks cover leftovers when
  // the text gets a little shorter.
  std::fprintf(err_, "\r%zu/%zu files, %.1f s of audio, %s   ", finished_, items_.size(), audio,
               ReportLine::Speed(audio, elapsed).c_str());
  std::fflush(err_);
  drawn_ = true;
}

void BatchRunner::ClearProgress() {
  // Does nothing unless a line is on screen, so redirected output gets no control characters.
  // Callers hold the mutex.
  if (!drawn_) return;
  // Pads an empty string to 72 blanks to overwrite the line, then returns the cursor to its start.
  std::fprintf(err_, "\r%*s\r", 72, "");
  std::fflush(err_);
  drawn_ = false;
}

}  // namespace veltrane
