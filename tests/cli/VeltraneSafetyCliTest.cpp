// The tool as a careless or hostile user meets it: values that are no
// numbers, rates the effect cannot take, a full standard output, signals, the
// same command run twice. Everything runs the real binary as a separate
// process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"

namespace veltrane {
namespace {

using test::Audio;
using test::CliHarness;
using test::kWavFloat;
using test::kWavPcm16;
using test::Material;
using test::ToolRun;

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  bool Feed(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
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
  std::string Err() const { return Slurp(errPath_); }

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
      {"eqLow", "nan"},     {"volumeLeft", "NaN"}, {"eqOn", "nan"},       {"bass", "nan%"},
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
  } cases[] = {{1, false}, {8, false}, {7999, false}, {8000, true}, {44100, true}, {384000, true}, {384001, false},
               {768000, false}};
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
  const std::string pipedFloat = Slurp(f);
  struct Case {
    const char* output;
    std::vector<std::string> args;
    bool fromPipe;
  } cases[] = {
      {"a.wav", {f}, false},
      {"b.rf64", {f}, false},
      {"c.aiff", {f}, false},
      {"d.caf", {f}, false},
      {"e.w64", {f}, false},
      {"f.wav", {"-"}, true},  // from a pipe: started as RF64, ends as a WAV
      {"g.flac", {s}, false},
      {"h.au", {f}, false},
      {"i.mp3", {s}, false},
      {"j.wav", {"--bits", "float", s}, false},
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
  const std::string wav = Slurp(in);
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
      EXPECT_EQ(Slurp(out), old) << what;
    }
    EXPECT_EQ(TempFiles(h), std::vector<std::string>()) << what;
  }
}

}  // namespace
}  // namespace veltrane
