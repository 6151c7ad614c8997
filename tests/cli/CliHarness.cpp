/*
 * Runs a command-line program as a child process inside a private temporary directory and gives
 * tests its output, error text and exit code, with helpers to create and inspect the files it
 * works on. The run methods all end in Spawn, which forks, wires up the three standard streams,
 * then feeds and drains them from a single poll loop until both output streams have ended, and
 * only then collects the exit status. Audio goes through libsndfile, other files through plain
 * byte streams. Setup and write failures are thrown as std::runtime_error.
 */
#include "cli/CliHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace veltrane {
namespace test {

CliHarness::CliHarness() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-cli-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = name.data();
}

CliHarness::~CliHarness() {
  // The error_code overload reports failure instead of throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ToolRun CliHarness::Run(const std::vector<std::string>& args, uint64_t fileSizeLimit, bool terminal) const {
  RunOptions options;
  options.fileSizeLimit = fileSizeLimit;
  options.terminal = terminal;
  return Spawn(VELTRANE_CLI_PATH, args, options);
}

ToolRun CliHarness::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  return Spawn(VELTRANE_CLI_PATH, args, options);
}

ToolRun CliHarness::RunProgram(const std::string& program, const std::vector<std::string>& args) const {
  return Spawn(program, args, RunOptions());
}

// Takes the program by value because argv needs mutable characters. The strings behind argv
// (program and copies) must stay unchanged until execv has used them.
ToolRun CliHarness::Spawn(std::string program, const std::vector<std::string>& args, const RunOptions& options) {
  const uint64_t fileSizeLimit = options.fileSizeLimit;
  const bool terminal = options.terminal;
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pipes rather than files for the two streams: a file-size limit applies
  // to every file the process writes, and must not cut its messages short.
  int outPipe[2];
  int errPipe[2];
  int inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (options.pipeStdin && pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  // openpty fills in the master first and the slave second, matching a pipe's read and write ends,
  // so the code below treats both cases alike.
  if (terminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0 : pipe(errPipe) != 0) {
    throw std::runtime_error("cannot open the error stream");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Without piped data or a file, stdin is /dev/null, so the tool reads end of file at once
    // instead of waiting on the test runner's input.
    const int none = options.pipeStdin           ? inPipe[0]
                     : options.stdinFile.empty() ? open("/dev/null", O_RDONLY)
                                                 : open(options.stdinFile.c_str(), O_RDONLY);
    if (none < 0) _exit(127);
    // The offset belongs to the open file description, so it survives dup2 and execv and the tool
    // starts reading mid-file.
    if (options.stdinOffset > 0 && lseek(none, options.stdinOffset, SEEK_SET) != options.stdinOffset) _exit(127);
    dup2(none, 0);
    // If the child kept this write end, it would never see the end of its own stdin.
    if (options.pipeStdin) close(inPipe[1]);
    if (options.stdoutFile.empty()) {
      dup2(outPipe[1], 1);
    } else {
      // There is no O_CREAT or O_TRUNC: the target must already exist, and run.out then stays
      // empty.
      const int out = open(options.stdoutFile.c_str(), O_WRONLY);
      if (out < 0) _exit(127);
      dup2(out, 1);
    }
    close(outPipe[1]);
    dup2(errPipe[1], 2);
    // With its own copy of the read end closed, the tool's writes fail once the parent stops
    // reading, instead of blocking on a full pipe.
    close(outPipe[0]);
    close(errPipe[0]);
    // Zero means no limit. The limit is inherited across execv.
    if (fileSizeLimit > 0) {
      struct rlimit limit;
      limit.rlim_cur = fileSizeLimit;
      limit.rlim_max = fileSizeLimit;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never report end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.pipeStdin) {
    close(inPipe[0]);
    // Never blocked on the tool: it may stop reading (a refused format).
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  }
  // The tool writes into a closed pipe on purpose in some tests; this
  // process must not die of the same when it feeds stdin.
  signal(SIGPIPE, SIG_IGN);
  ToolRun run;
  // poll skips negative descriptors, so an unused stdin (-1) and streams closed later simply drop
  // out.
  struct pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Counts only stdout and stderr; unfinished stdin does not keep the loop alive.
  int openStreams = 2;
  size_t fed = 0;
  if (options.pipeStdin && options.stdinData.empty()) {
    close(inPipe[1]);
    fds[2].fd = -1;
  }
  while (openStreams > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        // Cuts the output to the exact limit: with full reads and a limit of 10000, the third read
        // brings 12288 bytes, trimmed to 10000.
        if (i == 0 && options.stdoutLimit > 0 && run.out.size() >= options.stdoutLimit) {
          run.out.resize(options.stdoutLimit);
          close(fds[i].fd);  // the reader goes away, as `head -c` does
          fds[i].fd = -1;
          --openStreams;
        }
      } else if (n == 0 || errno != EINTR) {  // a terminal's end reads as EIO
        close(fds[i].fd);
        fds[i].fd = -1;
        --openStreams;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, options.stdinData.data() + fed, options.stdinData.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // A full pipe or an interruption is retried on the next poll. Any other error, or having
      // sent everything, closes the pipe, which the tool sees as end of input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == options.stdinData.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported the shell's way: SIGKILL (9) gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void CliHarness::WriteAudio(const std::string& path, int32_t format, int32_t channels, int32_t rate,
                            const std::vector<double>& samples) const {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  // Samples are interleaved, so 10 samples in 2 channels make 5 frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t written = 0;
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    std::vector<int16_t> s(samples.size());
    // Scales by 32768 and truncates toward zero: 0.5 becomes 16384 and -1.0 becomes -32768.
    // Samples must stay below 1.0 to fit.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(samples[i] * 32768.0);
    written = sf_writef_short(file, s.data(), frames);
  } else if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> s(samples.begin(), samples.end());
    written = sf_writef_float(file, s.data(), frames);
  } else {
    written = sf_writef_double(file, samples.data(), frames);
  }
  sf_close(file);
  if (written != frames) throw std::runtime_error(path + ": short write");
}

Audio CliHarness::ReadAudio(const std::string& path) {
  Audio a;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &a.info);
  if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  // Read in blocks to the end: a stream written to a pipe (FLAC) may not
  // know its length, and libsndfile then reports the largest count there is.
  constexpr sf_count_t kBlock = 4096;
  const size_t channels = static_cast<size_t>(a.info.channels);
  sf_count_t frames = 0;
  for (;;) {
    sf_count_t got = 0;
    const size_t at = static_cast<size_t>(frames) * channels;
    const size_t want = static_cast<size_t>(kBlock) * channels;
    // The file's sample format picks the one vector that gets filled, so 16-bit and floating-point
    // samples arrive unconverted; other formats are read as 32-bit integers.
    switch (a.info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_16:
        a.shorts.resize(at + want);
        got = sf_readf_short(file, a.shorts.data() + at, kBlock);
        break;
      case SF_FORMAT_FLOAT:
        a.floats.resize(at + want);
        got = sf_readf_float(file, a.floats.data() + at, kBlock);
        break;
      case SF_FORMAT_DOUBLE:
        a.doubles.resize(at + want);
        got = sf_readf_double(file, a.doubles.data() + at, kBlock);
        break;
      default:
        a.ints.resize(at + want);
        got = sf_readf_int(file, a.ints.data() + at, kBlock);
        break;
    }
    if (got <= 0) break;
    frames += got;
  }
  const size_t samples = static_cast<size_t>(frames) * channels;
  // Trims the room grown for the last block. A 5000-frame stereo file ends with 18192 elements,
  // cut to 10000. The empty checks keep the unused vectors from being filled with zeros.
  if (!a.shorts.empty()) a.shorts.resize(samples);
  if (!a.floats.empty()) a.floats.resize(samples);
  if (!a.doubles.empty()) a.doubles.resize(samples);
  if (!a.ints.empty()) a.ints.resize(samples);
  if (a.info.frames == SF_COUNT_MAX) a.info.frames = frames;
  sf_close(file);
  return a;
}

void CliHarness::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path + ": write failed");
}

std::vector<uint8_t> CliHarness::ReadBytes(const std::string& path) {
  const std::string s = ReadText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void CliHarness::WriteText(const std::string& path, const std::string& bytes) const {
  WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string; Exists tells the two apart.
std::string CliHarness::ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool CliHarness::Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> CliHarness::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test
}  // namespace veltrane
