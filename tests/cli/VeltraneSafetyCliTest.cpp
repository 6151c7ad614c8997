// The tool as a careless or hostile user meets it: values that are no
// numbers, rates the effect cannot take, a full standard output, signals, the
// same command run twice. Everything runs the real binary as a separate
// process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"

namespace veltrane {
namespace test {
namespace {

// Every byte of `bytes` to `fd`, through interruptions and short writes;
// false once the reader is gone.
bool WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The tool started in the background, for what has to happen while it runs:
// its standard input is a pipe this process writes, its standard output and
// error go to files, and the signals in `ignored` are ignored when it starts
// (as nohup leaves SIGHUP); every other signal it is sent has its default
// action, whatever this process inherited.
class Background {
 public:
  Background(const CliHarness& h, const std::vector<std::string>& args, const std::vector<int>& ignored)
      : outPath_(h.Path("bg.out")), errPath_(h.Path("bg.err")) {
    std::string program = VELTRANE_CLI_PATH;
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0) _exit(127);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(err, 2);
      close(in[1]);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) std::signal(s, SIG_DFL);
      for (int s : ignored) std::signal(s, SIG_IGN);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~Background() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // Blocks until the tool has taken all but a pipe's capacity of `bytes`.
  bool Feed(const std::string& bytes) { return WriteAllTo(stdin_, bytes); }
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void Signal(int number) const { kill(pid_, number); }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Err() const { return CliHarness::ReadText(errPath_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// The hidden temporary files a run writes beside its output.
std::vector<std::string> TempFiles(const CliHarness& h) {
  std::vector<std::string> found;
  for (const std::string& name : h.Listing()) {
    if (name.find(".veltrane-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Every byte from `fd` until its end.
std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The audio in `bytes`, through a file libsndfile reads.
Audio Decode(const CliHarness& h, const std::string& bytes, const std::string& name) {
  const std::string path = h.Path(name);
  h.WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return CliHarness::ReadAudio(path);
}

// The reader at the other end of a FIFO: opens it (which waits for the
// writer, as any reader does) and takes everything until the writer closes.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          const int fd = open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          bytes_ = ReadToEnd(fd);
          close(fd);
        }) {}
  std::string Take() {
    thread_.join();
    return bytes_;
  }
  // When the FIFO was replaced by a file, no writer will ever open it: the
  // reader is left waiting on the old node, and the test goes on failing.
  std::string TakeIfStillThere(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISLNK(st.st_mode)) {
      ADD_FAILURE() << path << " is no longer a FIFO";
      thread_.detach();
      return std::string();
    }
    return Take();
  }

 private:
  std::string bytes_;
  std::thread thread_;
};

// The writer at the other end of a FIFO: opens it, writes `bytes`, closes.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& bytes)
      : thread_([path, bytes] {
          const int fd = open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          WriteAllTo(fd, bytes);
          close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

// A listening Unix socket that takes one connection and keeps what it sends.
class SocketReader {
 public:
  explicit SocketReader(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0)
      throw std::runtime_error(path + ": cannot listen");
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      bytes_ = ReadToEnd(fd);
      close(fd);
    });
  }
  ~SocketReader() {
    if (thread_.joinable()) {
      shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
    close(listener_);
  }
  std::string Take() {
    thread_.join();
    return bytes_;
  }

 private:
  int listener_ = -1;
  std::string bytes_;
  std::thread thread_;
};

bool IsRoot() {
  return geteuid() == 0;
}

// ---- values -----------------------------------------------------------------------------

// "nan" parses as a number; clamped, it became the bottom of the range (or a
// switch turned off). It is refused, in every spelling, naming the control,
// on the command line and in a preset file, and nothing is written.
TEST(VeltraneCliSafety, NanIsRefusedNamingTheControl) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 2000, kWavPcm16));
  const std::string out = h.Path("out.wav");
  struct Case {
    const char* control;
    const char* value;
  } cases[] = {
      {"eqLow", "nan"},     {"volumeLeft", "NaN"}, {"eqOn", "nan"},         {"bass", "nan%"},
      {"eqHigh", "-nandB"}, {"limit", "NAN dB"},   {"reverbMix", "nan(1)"}, {"stereo", "+nan"},
  };
  for (const Case& c : cases) {
    const std::string assignment = std::string(c.control) + "=" + c.value;
    ToolRun run = h.Run({"--set", assignment, in, out});
    EXPECT_EQ(run.exitCode, 2) << assignment << ": " << run.err;
    EXPECT_NE(run.err.find("--set " + std::string(c.control) + ": bad value '" + c.value + "'"), std::string::npos)
        << assignment << ": " << run.err;

    const std::string preset = h.Path("p.txt");
    const std::string line = std::string(c.control) + " = " + c.value + "\n";
    h.WriteBytes(preset, std::vector<uint8_t>(line.begin(), line.end()));
    run = h.Run({"--settings", preset, in, out});
    EXPECT_EQ(run.exitCode, 2) << "preset " << line << run.err;
    EXPECT_NE(run.err.find(c.control), std::string::npos) << "preset " << line << run.err;
    EXPECT_NE(run.err.find(c.value), std::string::npos) << "preset " << line << run.err;
    EXPECT_FALSE(CliHarness::Exists(out)) << assignment;
  }
  // Infinity is a value beyond the range, clamped with a warning as before.
  const ToolRun inf = h.Run({"--set", "eqLow=infdB", in, out});
  EXPECT_EQ(inf.exitCode, 0) << inf.err;
  EXPECT_NE(inf.err.find("clamped to +10 dB"), std::string::npos) << inf.err;
}

// The effect's stages are designed for 8000 to 384000 Hz, as the plugin
// takes; a file outside that range is refused before anything is written.
TEST(VeltraneCliSafety, RatesOutsideTheEffectsRangeAreRefused) {
  CliHarness h;
  struct Case {
    int32_t rate;
    bool taken;
  } cases[] = {{1, false},    {8, false},     {7999, false},   {8000, true},
               {44100, true}, {384000, true}, {384001, false}, {768000, false}};
  for (const Case& c : cases) {
    const std::string in = h.Path("in" + std::to_string(c.rate) + ".wav");
    const std::string out = h.Path("out" + std::to_string(c.rate) + ".wav");
    h.WriteAudio(in, kWavPcm16, 2, c.rate, Material(2, 3000, kWavPcm16));
    const ToolRun run = h.Run({in, out});
    if (c.taken) {
      ASSERT_EQ(run.exitCode, 0) << c.rate << ": " << run.err;
      const Audio got = CliHarness::ReadAudio(out);
      EXPECT_EQ(got.info.samplerate, c.rate);
      EXPECT_EQ(got.info.frames, 3000);
    } else {
      EXPECT_EQ(run.exitCode, 2) << c.rate << ": " << run.err;
      EXPECT_NE(run.err.find(std::to_string(c.rate) + " Hz; the effect takes 8000 to 384000 Hz"), std::string::npos)
          << run.err;
      EXPECT_FALSE(CliHarness::Exists(out)) << c.rate;
    }
  }
}

// --help states the most threads a run uses, and the summary of a run asked
// for more says that many.
TEST(VeltraneCliSafety, ThreadsHelpAndSummaryAgree) {
  CliHarness h;
  const ToolRun help = h.Run({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::string key = "; more than ";
  const size_t at = help.out.find(key);
  ASSERT_NE(at, std::string::npos) << help.out;
  const int most = std::stoi(help.out.substr(at + key.size()));
  ASSERT_NE(help.out.find(" are never", at), std::string::npos) << help.out;
  ASSERT_GT(most, 2);

  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 20000, kWavPcm16));
  for (int asked : {2, most - 1, most, most + 1, 16, 64}) {
    const ToolRun run = h.Run({"--threads", std::to_string(asked), in, h.Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const int used = std::min(asked, most);
    EXPECT_NE(run.err.find(" on " + std::to_string(used) + " threads)"), std::string::npos)
        << "--threads " << asked << ": " << run.err;
  }
}

// A standard output that takes nothing (a full disk, /dev/full) is a failed
// run, exit status 1 with a message, whatever was printed there.
TEST(VeltraneCliSafety, AFullStandardOutputFails) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 2000, kWavPcm16));
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"--list", {"--list"}},
      {"--help", {"--help"}},
      {"--version", {"--version"}},
      {"--save-preset -", {"--save-preset", "-"}},
      {"--save-settings -", {"--save-settings", "-"}},
      {"audio", {in, "-"}},
      {"a batch's summary", {"--output-dir", h.Path("batch"), in}},
  };
  for (const Case& c : cases) {
    test::RunOptions options;
    options.stdoutFile = "/dev/full";
    const ToolRun run = h.Run(c.args, options);
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << c.what << ": " << run.err;
    // The same to a standard output that takes it: exit 0 (the failure above is the full device's).
    EXPECT_EQ(h.Run(c.args, test::RunOptions()).exitCode, 0) << c.what;
  }
}

// The same command twice gives the same file, byte for byte: no time stamp
// in it (a float WAV's PEAK chunk, RF64's included). Ogg files are left out:
// libsndfile gives every Ogg stream a random serial number.
TEST(VeltraneCliSafety, TheSameCommandTwiceWritesTheSameBytes) {
  CliHarness h;
  const std::string f = h.Path("float.wav");
  const std::string s = h.Path("short.wav");
  h.WriteAudio(f, kWavFloat, 2, 44100, Material(2, 6000, kWavFloat));
  h.WriteAudio(s, kWavPcm16, 2, 44100, Material(2, 6000, kWavPcm16));
  const std::string f48 = h.Path("float48.wav");
  h.WriteAudio(f48, kWavFloat, 2, 48000, Material(2, 6000, kWavFloat));
  const std::string pipedFloat = CliHarness::ReadText(f);
  struct Case {
    const char* output;
    std::vector<std::string> args;
    bool fromPipe;
  } cases[] = {
      {"a.wav", {f}, false},  {"b.rf64", {f}, false},
      {"c.aiff", {f}, false}, {"d.caf", {f}, false},
      {"e.w64", {f}, false},  {"f.wav", {"-"}, true},  // from a pipe: started as RF64, ends as a WAV
      {"g.flac", {s}, false}, {"h.au", {f}, false},
      {"i.mp3", {s}, false},  {"j.wav", {"--bits", "float", s}, false},
      {"k.ogg", {f}, false},  {"l.opus", {f48}, false},
  };
  std::vector<std::vector<uint8_t>> first;
  auto runAll = [&](const std::string& prefix) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const Case& c : cases) {
      test::RunOptions options;
      options.pipeStdin = c.fromPipe;
      if (c.fromPipe) options.stdinData = pipedFloat;
      const std::string out = h.Path(prefix + c.output);
      const ToolRun run = h.Run(With(c.args, {out}), options);
      EXPECT_EQ(run.exitCode, 0) << c.output << ": " << run.err;
      bytes.push_back(CliHarness::ReadBytes(out));
      // Still a file its readers take (libogg checks every page's CRC).
      EXPECT_EQ(CliHarness::ReadAudio(out).info.channels, 2) << c.output;
      EXPECT_GE(CliHarness::ReadAudio(out).info.frames, 6000) << c.output;
    }
    return bytes;
  };
  first = runAll("1-");
  // The stamps count seconds: the second round starts in a later second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::vector<std::vector<uint8_t>> second = runAll("2-");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_GT(first[i].size(), 100u) << cases[i].output;
    EXPECT_TRUE(first[i] == second[i]) << cases[i].output << " differs between two runs";
  }
}

// ---- signals ----------------------------------------------------------------------------

// A run stopped by a signal leaves no temporary file and the old output as
// it was, for every signal that ends it; a signal the caller ignored (nohup)
// stays ignored and the run finishes.
TEST(VeltraneCliSafety, SignalsCleanUpAndIgnoredOnesStayIgnored) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  constexpr int64_t kFrames = 1500000;  // 6 MB: far more than a pipe holds
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, kFrames, kWavPcm16));
  const std::string wav = CliHarness::ReadText(in);
  const std::string out = h.Path("out.wav");
  const std::string old = "the old output";
  // Past the header and the first block, then the run is streaming: the
  // blocking write returns only once the tool has read all but a pipe's worth.
  const size_t fedFirst = 4 << 20;

  struct Case {
    int signal;
    bool ignored;
  } cases[] = {
      {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGUSR1, false},
      {SIGUSR2, false}, {SIGALRM, false}, {SIGHUP, true},  {SIGINT, true},   {SIGUSR1, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : "");
    h.WriteBytes(out, std::vector<uint8_t>(old.begin(), old.end()));
    std::vector<int> ignored;
    if (c.ignored) ignored.push_back(c.signal);
    Background tool(h, {"--threads", "1", "-", out}, ignored);
    ASSERT_TRUE(tool.Feed(wav.substr(0, fedFirst))) << what;
    EXPECT_EQ(TempFiles(h).size(), 1u) << what;
    tool.Signal(c.signal);
    if (c.ignored) {
      EXPECT_TRUE(tool.Feed(wav.substr(fedFirst))) << what;
      tool.CloseInput();
      ASSERT_EQ(tool.Wait(), 0) << what << ": " << tool.Err();
      EXPECT_EQ(CliHarness::ReadAudio(out).info.frames, kFrames) << what;
    } else {
      tool.Feed(wav.substr(fedFirst));  // fails once the tool is gone
      tool.CloseInput();
      EXPECT_EQ(tool.Wait(), 128 + c.signal) << what << ": " << tool.Err();
      EXPECT_EQ(CliHarness::ReadText(out), old) << what;
    }
    EXPECT_EQ(TempFiles(h), std::vector<std::string>()) << what;
  }
}

// ---- what OUTPUT names -------------------------------------------------------------------

// A FIFO or a socket as OUTPUT is written in place, in order, as standard
// output is: the node stays what it was, its reader gets the whole audio, and
// a format that needs seeking is refused before anything is sent.
TEST(VeltraneCliSafety, OutputsThatAreNotFilesAreWrittenInPlace) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 30000, kWavPcm16));
  ASSERT_EQ(h.Run({in, h.Path("ref.wav")}).exitCode, 0);
  ASSERT_EQ(h.Run({in, h.Path("ref.flac")}).exitCode, 0);
  const Audio ref = CliHarness::ReadAudio(h.Path("ref.wav"));
  const Audio refFlac = CliHarness::ReadAudio(h.Path("ref.flac"));

  enum class Kind { Fifo, Socket, LinkToFifo };
  struct Case {
    const char* what;
    Kind kind;
    const char* name;
    std::vector<std::string> extra;
    const Audio* expected;
    const char* extension;
  } cases[] = {
      {"a FIFO without an extension", Kind::Fifo, "fifo", {}, &ref, ".wav"},
      {"a FIFO named .wav", Kind::Fifo, "fifo.wav", {}, &ref, ".wav"},
      {"a FIFO named .flac", Kind::Fifo, "fifo.flac", {}, &refFlac, ".flac"},
      {"a FIFO with --type flac", Kind::Fifo, "fifo2.wav", {"--type", "flac"}, &refFlac, ".flac"},
      {"a socket", Kind::Socket, "sock", {}, &ref, ".wav"},
      {"a link to a FIFO", Kind::LinkToFifo, "link.wav", {}, &ref, ".wav"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string node = h.Path(c.name);
    std::string target = node;
    if (c.kind == Kind::LinkToFifo) {
      target = h.Path(std::string("target-") + c.name);
      ASSERT_EQ(symlink(target.c_str(), node.c_str()), 0);
    }
    std::string bytes;
    ToolRun run;
    if (c.kind == Kind::Socket) {
      SocketReader reader(node);
      run = h.Run(With(c.extra, {in, node}));
      struct stat st;
      // A replaced socket is never connected to; the reader's destructor ends its wait.
      if (run.exitCode == 0 && lstat(node.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) bytes = reader.Take();
    } else {
      ASSERT_EQ(mkfifo(target.c_str(), 0644), 0) << c.what;
      FifoReader reader(target);
      run = h.Run(With(c.extra, {in, node}));
      if (run.exitCode != 0) {
        // Let the reader's open return.
        const int unblock = open(target.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
      }
      bytes = reader.TakeIfStillThere(target);
    }
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << c.what;
    if (c.kind == Kind::Socket) {
      EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.what << " was replaced";
    }
    if (c.kind == Kind::Fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.what << " was replaced";
    }
    if (c.kind == Kind::LinkToFifo) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << " was replaced";
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.what << ": its target was replaced";
    }
    const Audio got = Decode(h, bytes, "got" + std::to_string(index++) + c.extension);
    ExpectSameAudio(got, *c.expected, c.what);
    EXPECT_EQ(TempFiles(h), std::vector<std::string>()) << c.what;
  }

  // The names of standard output are links to whatever it is: a pipe is
  // written in place (the tool's own standard output here).
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    const ToolRun run = h.Run({in, name});
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    ExpectSameAudio(Decode(h, run.out, "stdout.wav"), ref, name);
  }

  // Formats finished by seeking back are refused before the FIFO is even
  // opened: a reader already there gets nothing.
  for (const char* name : {"refused.aiff", "refused.caf", "refused.w64", "refused.mp3"}) {
    const std::string fifo = h.Path(name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ToolRun run = h.Run({in, fifo});
    EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
    EXPECT_NE(run.err.find("cannot be written to a FIFO, device or socket"), std::string::npos) << run.err;
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << name << ": bytes were sent";
    close(reader);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
}

// A device node as OUTPUT (a copy of /dev/null or /dev/full made with
// mknod, as root could name the real one) is written, never replaced.
TEST(VeltraneCliSafety, ADeviceNodeAsOutputIsWrittenNotReplaced) {
  if (!IsRoot()) GTEST_SKIP() << "making a device node with mknod needs root; not run";
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 30000, kWavPcm16));
  struct Case {
    const char* name;
    unsigned minor;  // of major 1, the memory devices
    int exitCode;
    std::vector<std::string> extra;
  } cases[] = {
      {"null", 3, 0, {}},
      {"null.flac", 3, 0, {}},
      {"null-as-au", 3, 0, {"--type", "au"}},
      {"full.wav", 7, 1, {}},  // takes nothing: the write fails
  };
  for (const Case& c : cases) {
    const std::string node = h.Path(c.name);
    const dev_t device = makedev(1, c.minor);
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, device), 0) << std::strerror(errno);
    const ToolRun run = h.Run(With(c.extra, {in, node}));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.name << " was replaced";
    EXPECT_EQ(st.st_rdev, device) << c.name;
    EXPECT_EQ(TempFiles(h), std::vector<std::string>()) << c.name;
  }
  // Refused for a device as for a pipe, before anything is written.
  const ToolRun refused = h.Run({"--type", "aiff", in, h.Path("null")});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
}

// A symbolic link as OUTPUT: its target is written the safe way (a
// temporary file in the target's folder, renamed over it), the link stays a
// link, and a dangling link creates the file it names.
TEST(VeltraneCliSafety, ALinkAsOutputWritesItsTarget) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 5000, kWavPcm16));
  ASSERT_EQ(h.Run({in, h.Path("ref.wav")}).exitCode, 0);
  const Audio ref = CliHarness::ReadAudio(h.Path("ref.wav"));
  const std::string other = h.Path("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string link;
    std::vector<std::pair<std::string, std::string>> links;  // name -> what it points to
    std::string target;                                      // the file finally written
    bool exists;
  } cases[] = {
      {"an absolute link", h.Path("l1.wav"), {{h.Path("l1.wav"), other + "/t1.wav"}}, other + "/t1.wav", true},
      {"a relative link", h.Path("l2.wav"), {{h.Path("l2.wav"), "other/t2.wav"}}, other + "/t2.wav", true},
      {"a dangling link", h.Path("l3.wav"), {{h.Path("l3.wav"), "other/new.wav"}}, other + "/new.wav", false},
      {"a link to a link",
       h.Path("l4.wav"),
       {{h.Path("l4.wav"), "l4b.wav"}, {h.Path("l4b.wav"), other + "/t4.wav"}},
       other + "/t4.wav",
       true},
  };
  for (const Case& c : cases) {
    if (c.exists) {
      h.WriteBytes(c.target, {'o', 'l', 'd'});
      ASSERT_EQ(chmod(c.target.c_str(), 0640), 0);
    }
    for (const auto& [name, to] : c.links) ASSERT_EQ(symlink(to.c_str(), name.c_str()), 0) << c.what;
    const ToolRun run = h.Run({in, c.link});
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    for (const auto& [name, to] : c.links) {
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << name << " was replaced";
      char buffer[4096] = {};
      ASSERT_GT(readlink(name.c_str(), buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(std::string(buffer), to) << c.what;
    }
    ExpectSameAudio(CliHarness::ReadAudio(c.target), ref, c.what);
    struct stat st;
    ASSERT_EQ(stat(c.target.c_str(), &st), 0);
    if (c.exists) {
      EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what << ": the target's mode";
    }
  }
  EXPECT_EQ(TempFiles(h), std::vector<std::string>());
  std::vector<std::string> inOther;
  for (const auto& entry : std::filesystem::directory_iterator(other)) inOther.push_back(entry.path().filename());
  std::sort(inOther.begin(), inOther.end());
  EXPECT_EQ(inOther, (std::vector<std::string>{"new.wav", "t1.wav", "t2.wav", "t4.wav"}));
}

// The settings files are written the same way: into a FIFO in place, through
// a link to its target, never over the node or the link.
TEST(VeltraneCliSafety, SettingsFilesGoIntoFifosAndThroughLinks) {
  CliHarness h;
  ASSERT_EQ(
      h.Run({"--set", "bass=60%", "--save-preset", h.Path("ref.txt"), "--save-settings", h.Path("ref.vset")}).exitCode,
      0);
  const std::string refPreset = CliHarness::ReadText(h.Path("ref.txt"));
  const std::string refRecord = CliHarness::ReadText(h.Path("ref.vset"));
  ASSERT_EQ(refRecord.size(), 104u);
  struct Case {
    const char* what;
    const char* option;
    bool fifo;  // else a link to other/NAME
    const std::string* expected;
  } cases[] = {
      {"a preset into a FIFO", "--save-preset", true, &refPreset},
      {"a record into a FIFO", "--save-settings", true, &refRecord},
      {"a preset through a link", "--save-preset", false, &refPreset},
      {"a record through a link", "--save-settings", false, &refRecord},
  };
  ASSERT_EQ(mkdir(h.Path("other").c_str(), 0755), 0);
  int index = 0;
  for (const Case& c : cases) {
    const std::string node = h.Path("node" + std::to_string(index));
    const std::string target = h.Path("other/target" + std::to_string(index++));
    std::string got;
    ToolRun run;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0644), 0);
      FifoReader reader(node);
      run = h.Run({"--set", "bass=60%", c.option, node});
      if (run.exitCode != 0) {
        const int unblock = open(node.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
      }
      got = reader.TakeIfStillThere(node);
    } else {
      h.WriteBytes(target, {'o', 'l', 'd'});
      ASSERT_EQ(symlink(target.c_str(), node.c_str()), 0);
      run = h.Run({"--set", "bass=60%", c.option, node});
      got = CliHarness::ReadText(target);
    }
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << c.what << ": replaced";
    // The preset's first line carries the minute it was written.
    const size_t from = c.option == std::string("--save-preset") ? got.find('\n') : 0;
    const size_t refFrom = c.option == std::string("--save-preset") ? c.expected->find('\n') : 0;
    EXPECT_EQ(got.substr(from == std::string::npos ? 0 : from), c.expected->substr(refFrom)) << c.what;
    EXPECT_FALSE(got.empty()) << c.what;
  }
  EXPECT_EQ(TempFiles(h), std::vector<std::string>());
}

// ---- what INPUT names ---------------------------------------------------------------------

// An INPUT that is not a regular file (a named FIFO, /dev/stdin on a pipe)
// is read once, from its first byte: the output is the regular file's, 16-
// and 24-bit alike, with no false "input ends early".
TEST(VeltraneCliSafety, InputsThatAreNotFilesAreReadOnce) {
  CliHarness h;
  struct Format {
    const char* name;
    int32_t format;
  } formats[] = {{"16-bit", kWavPcm16}, {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24}, {"float", kWavFloat}};
  for (const Format& f : formats) {
    const std::string in = h.Path(std::string("in-") + f.name + ".wav");
    h.WriteAudio(in, f.format, 2, 44100, Material(2, 20000, f.format));
    const std::string bytes = CliHarness::ReadText(in);
    const std::string refPath = h.Path(std::string("ref-") + f.name + ".wav");
    ASSERT_EQ(h.Run({"-", refPath},
                    [&] {
                      test::RunOptions o;
                      o.pipeStdin = true;
                      o.stdinData = bytes;
                      return o;
                    }())
                  .exitCode,
              0);
    const Audio ref = CliHarness::ReadAudio(refPath);
    ASSERT_EQ(ref.info.frames, 20000) << f.name;

    for (const char* way : {"a named FIFO", "/dev/stdin on a pipe", "/proc/self/fd/0 on a pipe"}) {
      const std::string what = std::string(f.name) + " from " + way;
      const std::string out = h.Path("out.wav");
      ToolRun run;
      if (std::string(way) == "a named FIFO") {
        const std::string fifo = h.Path("in-fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        FifoWriter writer(fifo, bytes);
        run = h.Run({fifo, out});
      } else {
        test::RunOptions o;
        o.pipeStdin = true;
        o.stdinData = bytes;
        run = h.Run({std::string(way).substr(0, std::string(way).find(' ')), out}, o);
      }
      ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
      EXPECT_EQ(run.err.find("ends early"), std::string::npos) << what << ": " << run.err;
      ExpectSameAudio(CliHarness::ReadAudio(out), ref, what);
    }
  }
}

// The declared length is read from the descriptor libsndfile reads, without
// moving it: a cut file is reported with the header's length however it
// comes (by name, as standard input, as standard input a script has already
// read into), and a whole one gives no warning and every frame.
TEST(VeltraneCliSafety, TheDeclaredLengthIsReadThroughTheOneDescriptor) {
  CliHarness h;
  const std::string whole = h.Path("whole.wav");
  h.WriteAudio(whole, kWavPcm16, 2, 44100, Material(2, 3000, kWavPcm16));
  const std::string wav = CliHarness::ReadText(whole);
  const std::string cutPath = h.Path("cut.wav");
  h.WriteText(cutPath, wav.substr(0, 44 + 1000 * 4));
  const std::string junk(100, 'j');
  h.WriteText(h.Path("junk-whole.wav"), junk + wav);
  h.WriteText(h.Path("junk-cut.wav"), junk + wav.substr(0, 44 + 1000 * 4));
  ASSERT_EQ(h.Run({whole, h.Path("ref.wav")}).exitCode, 0);
  const Audio ref = CliHarness::ReadAudio(h.Path("ref.wav"));

  struct Case {
    const char* what;
    std::string path;  // INPUT, or standard input's file for "-"
    bool viaStdin;
    off_t offset;
    int64_t frames;  // what the output holds; fewer than 3000: a warning
  } cases[] = {
      {"whole, by name", whole, false, 0, 3000},
      {"whole, as standard input", whole, true, 0, 3000},
      {"whole, as standard input after 100 bytes", h.Path("junk-whole.wav"), true, 100, 3000},
      {"cut, by name", cutPath, false, 0, 1000},
      {"cut, as standard input", cutPath, true, 0, 1000},
      {"cut, as standard input after 100 bytes", h.Path("junk-cut.wav"), true, 100, 1000},
  };
  for (const Case& c : cases) {
    test::RunOptions options;
    if (c.viaStdin) {
      options.stdinFile = c.path;
      options.stdinOffset = c.offset;
    }
    const std::string out = h.Path("out.wav");
    const ToolRun run = h.Run({c.viaStdin ? "-" : c.path, out}, options);
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    const Audio got = CliHarness::ReadAudio(out);
    EXPECT_EQ(got.info.frames, c.frames) << c.what;
    if (c.frames < 3000) {
      EXPECT_NE(run.err.find("input ends early: 1000 of 3000 frames"), std::string::npos) << c.what << ": " << run.err;
      EXPECT_TRUE(std::equal(got.shorts.begin(), got.shorts.end(), ref.shorts.begin())) << c.what;
    } else {
      EXPECT_EQ(run.err.find("ends early"), std::string::npos) << c.what << ": " << run.err;
      ExpectSameAudio(got, ref, c.what);
    }
  }
}

// A pipe (standard output, a FIFO) gets only samples its WAV header
// describes: an input codec is written as 16-bit PCM with a note, with the
// samples a file gets from --bits 16; plain PCM and float pass as they are.
TEST(VeltraneCliSafety, PipesGetOnlySamplesTheirHeaderDescribes) {
  CliHarness h;
  struct Case {
    const char* what;
    int32_t format;
    int32_t channels;
    int32_t bits;  // in the streamed header
    bool floatSamples;
    bool converted;
  } cases[] = {
      {"A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 16, false, true},
      {"u-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 16, false, true},
      {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 16, false, true},
      {"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 16, false, true},
      {"MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 16, false, true},
      {"16-bit", kWavPcm16, 2, 16, false, false},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 24, false, false},
      {"float", kWavFloat, 2, 32, true, false},
  };
  for (const Case& c : cases) {
    const std::string in = h.Path(std::string("in-") + c.what + ".wav");
    h.WriteAudio(in, c.format, c.channels, 8000, Material(c.channels, 8000, kWavFloat));
    const std::string refPath = h.Path("ref.wav");
    std::vector<std::string> refArgs = {in, refPath};
    if (c.converted) refArgs = {"--bits", "16", in, refPath};
    ASSERT_EQ(h.Run(refArgs).exitCode, 0) << c.what;
    const Audio ref = CliHarness::ReadAudio(refPath);

    for (const char* way : {"standard output", "a FIFO"}) {
      const std::string what = std::string(c.what) + " to " + way;
      std::string bytes;
      ToolRun run;
      if (std::string(way) == "a FIFO") {
        const std::string fifo = h.Path("out-fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        FifoReader reader(fifo);
        run = h.Run({in, fifo});
        if (run.exitCode != 0) {
          const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (unblock >= 0) close(unblock);
        }
        bytes = reader.TakeIfStillThere(fifo);
      } else {
        run = h.Run({in, "-"});
        bytes = run.out;
      }
      ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
      EXPECT_EQ(run.err.find("written as 16-bit PCM") != std::string::npos, c.converted) << what << ": " << run.err;
      ASSERT_GT(bytes.size(), 44u) << what;
      // The header's format: tag 1 (PCM) or 3 (float), and the sample width.
      EXPECT_EQ(static_cast<uint8_t>(bytes[20]), c.floatSamples ? 3 : 1) << what;
      EXPECT_EQ(static_cast<uint8_t>(bytes[34]), c.bits) << what;
      Audio got = Decode(h, bytes, "got.wav");
      EXPECT_EQ(got.info.frames, ref.info.frames) << what;
      if (c.converted) ExpectSameAudio(got, ref, what);
    }
  }
}

// ---- files against files ------------------------------------------------------------------

// Every file a run writes is checked against every file it reads and every
// other file it writes, by device and inode, before anything is done: a
// clash exits 2 naming both, and every file stays as it was.
TEST(VeltraneCliSafety, AWrittenFileNeverClashesWithAnother) {
  CliHarness h;
  const std::string a = h.Path("a.wav");
  h.WriteAudio(a, kWavPcm16, 2, 44100, Material(2, 3000, kWavPcm16));
  const std::string preset = h.Path("p.txt");
  h.WriteText(preset, "bass = 50 %\n");
  ASSERT_EQ(link(a.c_str(), h.Path("hard.wav").c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), h.Path("soft.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(h.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(h.Path("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(h.Path("d2").c_str(), 0755), 0);
  h.WriteAudio(h.Path("d1/x.wav"), kWavPcm16, 2, 44100, Material(2, 300, kWavPcm16));
  h.WriteAudio(h.Path("d2/x.wav"), kWavPcm16, 2, 44100, Material(2, 300, kWavPcm16));
  const std::vector<std::string> before = h.Listing();
  const std::vector<uint8_t> original = CliHarness::ReadBytes(a);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdinFile;
    std::string stdoutFile;
    std::vector<std::string> names;  // what the message names
  } cases[] = {
      {"OUTPUT is standard input's file", {"-", a}, a, "", {"OUTPUT " + a, "standard input"}},
      {"--save-preset is INPUT",
       {"--save-preset", a, a, h.Path("b.wav")},
       "",
       "",
       {"--save-preset " + a, "INPUT " + a}},
      {"--save-settings is OUTPUT",
       {"--save-settings", h.Path("o.wav"), a, h.Path("o.wav")},
       "",
       "",
       {"OUTPUT " + h.Path("o.wav"), "--save-settings " + h.Path("o.wav")}},
      {"--save-preset is --save-settings",
       {"--save-settings", h.Path("s"), "--save-preset", h.Path("./s")},
       "",
       "",
       {"--save-settings " + h.Path("s"), "--save-preset " + h.Path("./s")}},
      {"--save-preset is --settings",
       {"--settings", preset, "--save-preset", preset},
       "",
       "",
       {"--save-preset " + preset, "--settings " + preset}},
      {"OUTPUT is a hard link to INPUT",
       {a, h.Path("hard.wav")},
       "",
       "",
       {"OUTPUT " + h.Path("hard.wav"), "INPUT " + a}},
      {"OUTPUT is a symbolic link to INPUT",
       {a, h.Path("soft.wav")},
       "",
       "",
       {"OUTPUT " + h.Path("soft.wav"), "INPUT " + a}},
      {"--save-settings is a link to INPUT",
       {"--save-settings", h.Path("hard.wav"), a, h.Path("b.wav")},
       "",
       "",
       {"--save-settings " + h.Path("hard.wav"), "INPUT " + a}},
      {"OUTPUT is the FIFO INPUT reads", {h.Path("fifo"), h.Path("fifo")}, "", "", {"OUTPUT", "INPUT"}},
      {"a batch output is its input", {"--output-dir", h.Dir(), a}, "", "", {"--output-dir " + a, "INPUT " + a}},
      {"two batch outputs are one file",
       {"--output-dir", h.Path("new/out"), h.Path("d1/x.wav"), h.Path("d2/x.wav")},
       "",
       "",
       {h.Path("new/out/x.wav"), "the output of " + h.Path("d1/x.wav"), "the output of " + h.Path("d2/x.wav")}},
      {"a batch output is --save-preset",
       {"--save-preset", h.Path("new/out/x.wav"), "--output-dir", h.Path("new/out"), h.Path("d1/x.wav")},
       "",
       "",
       {"--save-preset " + h.Path("new/out/x.wav"), "the output of " + h.Path("d1/x.wav")}},
      {"--list goes into INPUT", {"--list", a, h.Path("b.wav")}, "", a, {"standard output", "INPUT " + a}},
  };
  for (const Case& c : cases) {
    test::RunOptions options;
    options.stdinFile = c.stdinFile;
    options.stdoutFile = c.stdoutFile;
    const ToolRun run = h.Run(c.args, options);
    EXPECT_EQ(run.exitCode, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("same file"), std::string::npos) << c.what << ": " << run.err;
    for (const std::string& name : c.names)
      EXPECT_NE(run.err.find(name), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(h.Listing(), before) << c.what;
    EXPECT_EQ(CliHarness::ReadBytes(a), original) << c.what;
    EXPECT_EQ(CliHarness::ReadText(preset), "bass = 50 %\n") << c.what;
  }
  // Different files: the same commands' shapes run.
  EXPECT_EQ(h.Run({"--save-preset", h.Path("q.txt"), "--save-settings", h.Path("q.vset"), a, h.Path("b.wav")}).exitCode,
            0);
}

// ---- empty and cut inputs -----------------------------------------------------------------

// An input with no frames gives a valid empty file in every container that
// can hold one (libsndfile and the tool itself read it back), from a file
// and from a pipe; Opus and MP3, which cannot, are refused before anything
// is written. With --tail there is audio to write, and every container takes it.
TEST(VeltraneCliSafety, AnEmptyInputGivesAnEmptyFileOrARefusal) {
  CliHarness h;
  const std::string empty = h.Path("empty.wav");
  h.WriteAudio(empty, kWavPcm16, 2, 48000, {});
  const std::string emptyBytes = CliHarness::ReadText(empty);
  struct Case {
    const char* type;
    bool holdsEmpty;
  } cases[] = {{"wav", true},  {"w64", true}, {"rf64", true}, {"flac", true},  {"ogg", true},
               {"aiff", true}, {"caf", true}, {"au", true},   {"opus", false}, {"mp3", false}};
  for (const Case& c : cases) {
    for (const bool fromPipe : {false, true}) {
      const std::string what = std::string(c.type) + (fromPipe ? " from a pipe" : " from a file");
      const std::string out = h.Path(std::string("out.") + c.type);
      test::RunOptions options;
      options.pipeStdin = fromPipe;
      options.stdinData = emptyBytes;
      const ToolRun run = h.Run({fromPipe ? "-" : empty, out}, options);
      if (!c.holdsEmpty) {
        EXPECT_EQ(run.exitCode, 2) << what << ": " << run.err;
        EXPECT_NE(run.err.find("cannot hold an empty stream"), std::string::npos) << what << ": " << run.err;
        EXPECT_FALSE(CliHarness::Exists(out)) << what;
        EXPECT_EQ(TempFiles(h), std::vector<std::string>()) << what;
      } else {
        ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
        const Audio got = CliHarness::ReadAudio(out);
        EXPECT_EQ(got.info.frames, 0) << what;
        EXPECT_EQ(got.info.channels, 2) << what;
        EXPECT_EQ(got.info.samplerate, 48000) << what;
        const ToolRun back = h.Run({out, h.Path("back.wav")});
        EXPECT_EQ(back.exitCode, 0) << what << ": " << back.err;
      }
      unlink(out.c_str());
    }
    // With a tail there are frames to write.
    const std::string out = h.Path(std::string("tail.") + c.type);
    const ToolRun run = h.Run({"--tail", "2000", empty, out});
    ASSERT_EQ(run.exitCode, 0) << c.type << " with --tail: " << run.err;
    EXPECT_GT(CliHarness::ReadAudio(out).info.frames, 0) << c.type << " with --tail";
  }
  // To a pipe: an empty FLAC stream is still a FLAC stream.
  const ToolRun piped = h.Run({"--type", "flac", empty, "-"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(Decode(h, piped.out, "piped.flac").info.frames, 0);
  const ToolRun opus = h.Run({"--type", "opus", empty, "-"});
  EXPECT_EQ(opus.exitCode, 2) << opus.err;
  EXPECT_EQ(opus.out, "");
}

// A file cut short is reported with the length its header declares, in
// every container whose header declares one (WAV, RF64, AIFF, AU, W64;
// FLAC through its stream info); the output holds what was read. (libsndfile
// refuses a cut CAF file outright, and an Ogg file declares no length.)
TEST(VeltraneCliSafety, ACutInputIsReportedInEveryContainerThatDeclaresItsLength) {
  CliHarness h;
  constexpr int64_t kFrames = 40000;
  struct Case {
    const char* name;
    int32_t format;
  } cases[] = {
      {"cut.wav", kWavPcm16},
      {"cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"cut-float.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {"cut-ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW},
      {"cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
  };
  for (const Case& c : cases) {
    const std::string whole = h.Path(std::string("whole-") + c.name);
    h.WriteAudio(whole, c.format, 2, 44100, Material(2, kFrames, kWavFloat));
    const std::string bytes = CliHarness::ReadText(whole);
    const std::string cut = h.Path(c.name);
    h.WriteText(cut, bytes.substr(0, bytes.size() / 2));

    ToolRun run = h.Run({whole, h.Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("ends early"), std::string::npos) << "whole " << c.name << ": " << run.err;

    run = h.Run({cut, h.Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    const int64_t got = CliHarness::ReadAudio(h.Path("out.wav")).info.frames;
    EXPECT_LT(got, kFrames) << c.name;
    EXPECT_NE(
        run.err.find(cut + ": input ends early: " + std::to_string(got) + " of " + std::to_string(kFrames) + " frames"),
        std::string::npos)
        << c.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace test
}  // namespace veltrane
