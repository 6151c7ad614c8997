#pragma once
// CliHarness: what the tool's tests need around it: a scratch directory that
// disappears afterwards, audio files written and read back sample for sample
// through libsndfile, and the tool itself run as a separate process with its
// exit status and both output streams captured.
#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {
namespace test {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// How the tool's standard streams are connected.
struct RunOptions {
  uint64_t fileSizeLimit = 0;  // > 0: RLIMIT_FSIZE, a full disk
  bool terminal = false;       // stderr is a pseudo-terminal instead of a pipe
  bool pipeStdin = false;      // stdin is a pipe fed with `stdinData` (else /dev/null)
  std::string stdinData;
  std::string stdinFile;   // stdin is this file (seekable), if not empty
  off_t stdinOffset = 0;   // ... positioned this far in, as a script that read a little first leaves it
  size_t stdoutLimit = 0;  // > 0: the reader of stdout goes away after this many bytes
  std::string stdoutFile;  // stdout is this file or device (opened for writing), if not empty
};

// Every sample of a file, in the representation that is exact for its format:
// 16-bit files as shorts, float files as floats, everything else as
// libsndfile's left-justified ints (and doubles for double files).
struct Audio {
  SF_INFO info = {};
  std::vector<int16_t> shorts;
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<double> doubles;
};

class CliHarness {
 public:
  CliHarness();
  ~CliHarness();
  CliHarness(const CliHarness&) = delete;
  CliHarness& operator=(const CliHarness&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with `args`; `fileSizeLimit` > 0 caps the size of any file
  // it writes (RLIMIT_FSIZE), which is how a full disk is simulated. With
  // `terminal`, stderr is a pseudo-terminal instead of a pipe.
  ToolRun Run(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0, bool terminal = false) const;
  ToolRun Run(const std::vector<std::string>& args, const RunOptions& options) const;
  // Runs another program of ours the same way.
  ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) const;

  // Writes `samples` (interleaved, -1..1) in `format`; 16-bit and float
  // formats get exactly these values, other PCM widths libsndfile's rounding.
  void WriteAudio(const std::string& path, int32_t format, int32_t channels, int32_t rate,
                  const std::vector<double>& samples) const;
  static Audio ReadAudio(const std::string& path);

  void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) const;
  static std::vector<uint8_t> ReadBytes(const std::string& path);
  // The same for bytes held in a string (a WAV cut short, a preset); a file
  // that cannot be read reads as empty.
  void WriteText(const std::string& path, const std::string& bytes) const;
  static std::string ReadText(const std::string& path);
  static bool Exists(const std::string& path);
  // Names in the scratch directory, sorted.
  std::vector<std::string> Listing() const;

 private:
  static ToolRun Spawn(std::string program, const std::vector<std::string>& args, const RunOptions& options);

  std::string dir_;
};

// A command line with more arguments after it.
inline std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace test
}  // namespace veltrane
