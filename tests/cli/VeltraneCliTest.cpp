// The veltrane tool as its users meet it: command lines run as a separate
// process on small files made here, checked by exit status, messages and the
// samples of the file written.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"
#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/ParamRecord.h"
#include "engine/WaveFormat.h"

namespace veltrane {
namespace test {
namespace {

// ---- bit-identical runs -----------------------------------------------------------

TEST(VeltraneCli, BypassAndAllGroupsOffGiveTheInputBack) {
  // Each row pairs a container with a sample type and rate, so the exact comparison below runs
  // over 8, 16 and 24-bit integers and 32-bit floats, in mono and stereo. The file name also ends
  // the output's name, so the output keeps the input's extension.
  struct Format {
    const char* name;
    const char* file;
    int32_t format;
    int32_t channels;
    int32_t rate;
  } formats[] = {
      {"wav 16-bit stereo", "a.wav", kWavPcm16, 2, 44100},
      {"wav float mono", "b.wav", kWavFloat, 1, 48000},
      {"wav 24-bit stereo", "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000},
      {"wav 8-bit mono", "d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050},
      {"aiff 16-bit mono", "e.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 32000},
      {"flac 16-bit stereo", "f.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100},
      {"flac 24-bit mono", "g.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 88200},
      {"aiff 32-bit float stereo", "h.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 44100},
  };
  // Two ways to switch the processing off: the single bypass switch, or the four group switches
  // with bypass left alone. The element after the first "--set" serves as the label in failure
  // messages, so a setting has to come second in its list.
  const std::vector<std::string> settings[] = {
      {"--set", "bypass=on"},
      {"--set", "eqOn=off", "--set", "reverbOn=0", "--set", "stereoOn=off", "--set", "limitOn=off"},
  };
  CliHarness h;
  for (const Format& f : formats) {
    const std::string input = h.Path(f.file);
    h.WriteAudio(input, f.format, f.channels, f.rate, Material(f.channels, 9001, f.format));
    // The expected samples are read back from the file instead of taken from the generated
    // doubles. Rounding to the file's own sample type has then already happened and cannot count
    // as a difference.
    const Audio in = CliHarness::ReadAudio(input);
    for (const auto& s : settings) {
      // Both settings write to the same output path, so the second run also has to replace the
      // file the first one left.
      const std::string output = h.Path(std::string("out-") + f.file);
      std::vector<std::string> args = s;
      args.push_back(input);
      args.push_back(output);
      const ToolRun run = h.Run(args);
      ASSERT_EQ(run.exitCode, 0) << f.name << ": " << run.err;
      // Standard error is not empty after a good run, since the closing summary goes there. The
      // check is therefore for the "veltrane:" prefix that messages carry.
      EXPECT_EQ(run.err.find("veltrane:"), std::string::npos) << f.name << ": " << run.err;  // no warning, no note
      ExpectSameAudio(CliHarness::ReadAudio(output), in, std::string(f.name) + " " + s[1]);
    }
  }
}

TEST(VeltraneCli, DoubleFilesRunThroughTheFloatPathAndKeepTheirFormat) {
  CliHarness h;
  const std::vector<double> samples = Material(2, 5000, SF_FORMAT_DOUBLE);
  h.WriteAudio(h.Path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100, samples);
  const ToolRun run = h.Run({"--set", "bypass=on", h.Path("in.wav"), h.Path("out.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Audio out = CliHarness::ReadAudio(h.Path("out.wav"));
  // The container stays 64-bit although the values in it have only float precision, which the loop
  // below shows.
  EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  ASSERT_EQ(out.doubles.size(), samples.size());
  // The expected value is the double rounded to float and widened again, compared exactly. The
  // assertion is a fatal one, so a wrong path reports the first bad sample and not up to 10000 of
  // them.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out.doubles[i], static_cast<float>(samples[i])) << i;
}

// ---- time alignment and tail ---------------------------------------------------------

// What the engine itself puts out for one stream that starts with nothing to
// discard (the first stream after construction), with the input followed by
// as many tail frames as asked: the chain's raw, delayed output.
template <typename Sample>
std::vector<Sample> RawStream(const WaveFormat& format, const ParamBlock& params, const std::vector<Sample>& input,
                              size_t frames, uint32_t* compensation) {
  const uint32_t channels = format.channels;
  Engine engine;
  engine.SetParams(&params);
  // The checks in this helper are EXPECT and not ASSERT, because googletest's fatal assertions can
  // only be used in functions that return void.
  EXPECT_EQ(engine.Open(&format, &format), kOk);
  // With a latency of zero here nothing is dropped from the front, so index i in the result is the
  // chain's delayed frame i. The caller's offset by the compensation depends on that.
  EXPECT_EQ(engine.LatencyFrames(), 0u);
  // The 4096 spare frames take the overshoot of the last tail call. With 8048 frames wanted, a
  // call may start as late as frame 8047 and write 1000 more, ending at 9047, well inside the
  // 12144 allocated.
  std::vector<Sample> out(frames * channels + 4096 * channels);
  size_t produced = 0;
  size_t offset = 0;
  const size_t inputFrames = input.size() / channels;
  int32_t mode = ModeDiscontinuity;
  // Other cuts than the tool's own: the stages do not depend on them.
  constexpr uint32_t kChunk = 1000;
  // Input taken and output given are counted apart, since the engine gets both counts by address
  // and they are read back after the call. The loop ends only if each call takes at least one
  // frame.
  while (offset < inputFrames) {
    uint32_t in = static_cast<uint32_t>(std::min<size_t>(kChunk, inputFrames - offset));
    uint32_t got = in;
    EXPECT_EQ(engine.ProcessBuffer(mode, reinterpret_cast<const uint8_t*>(&input[offset * channels]), &in,
                                   reinterpret_cast<uint8_t*>(&out[produced * channels]), &got),
              kOk);
    // Only the first buffer is marked as a discontinuity; later ones continue the same stream, so
    // the state of the stages carries over from one to the next.
    mode = ModeContinue;
    offset += in;
    produced += got;
  }
  while (produced < frames) {
    // A tail that is no longer active is begun again, so the loop can go on until the wanted
    // number of frames is there, however short one tail is.
    if (!engine.TailActive()) engine.BeginTail();
    uint32_t got = kChunk;
    // Tail calls have no input, hence the two null pointers; the count passed in is the room
    // offered and the count read back is what was written.
    engine.ProcessBuffer(ModeTail, nullptr, nullptr, reinterpret_cast<uint8_t*>(&out[produced * channels]), &got);
    produced += got;
  }
  // Cuts the overshoot of the last call, so the result has exactly the length asked for.
  out.resize(frames * channels);
  // The discard a second stream with these settings arms.
  engine.Close();
  // The same engine object has to be opened again. A fresh one would report zero, as the check
  // above shows for a first stream, and the caller would then compare at the wrong offset.
  engine.Open(&format, &format);
  *compensation = engine.LatencyFrames();
  return out;
}

// Gives the frame that holds the largest absolute sample of any channel, or -1 if all are zero.
// The comparison is strict, so the first of several equal peaks wins. In stereo, a peak at sample
// 4001 lies in frame 4001 / 2 = 2000.
template <typename Sample>
int64_t LoudestFrame(const std::vector<Sample>& s, int32_t channels) {
  int64_t best = -1;
  double peak = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double m = std::fabs(static_cast<double>(s[i]));
    if (m > peak) {
      peak = m;
      best = static_cast<int64_t>(i) / channels;
    }
  }
  return best;
}

// The expected samples come from the engine run in this process on the samples of the same input
// file. What is tested is thus how the tool handles delay, tail and length around the chain, and
// not how the chain sounds.
TEST(VeltraneCli, EveryGroupOnKeepsAnImpulseInPlaceAndTheLengthExact) {
  // A shaped setting with every group on, so each stage has work to do.
  const std::vector<std::pair<const char*, float>> sets = {
      {"bass", 0.5f},      {"excite", 0.4f},  {"stereo", 0.3f}, {"reverbFeedback", 0.3f},
      {"reverbMix", 0.2f}, {"limit", 0.1f},   {"eqOn", 1.0f},   {"reverbOn", 1.0f},
      {"stereoOn", 1.0f},  {"limitOn", 1.0f}, {"bypass", 0.0f}};
  ParamBlock params = ParamBlock::Defaults();
  std::vector<std::string> setArgs;
  // The same values go to the engine as floats and to the tool as text, and both must end up as
  // the same float. std::to_string writes six decimals, such as "excite=0.400000", which is enough
  // for these one-decimal values; a value needing more digits would make the two runs differ.
  for (const auto& s : sets) {
    params[FindParam(s.first)] = s.second;
    setArgs.push_back("--set");
    setArgs.push_back(std::string(s.first) + "=" + std::to_string(s.second));
  }

  constexpr int64_t kFrames = 6000;
  // The impulse sits well inside the file, or 10 frames or 1 frame before its end. Near the end
  // its delayed peak leaves the chain after the input has run out, so it reaches the output only
  // if the tool goes on drawing frames from the engine.
  struct Case {
    bool pcm16;
    int32_t channels;
    int32_t rate;
    int64_t impulseAt;
    uint32_t tail;
  } cases[] = {
      {true, 2, 44100, 2000, 0},  {true, 2, 44100, kFrames - 10, 0},    {true, 2, 44100, 2000, 2500},
      {false, 1, 48000, 2000, 0}, {false, 1, 48000, kFrames - 1, 3000},
  };
  CliHarness h;
  for (const Case& c : cases) {
    const std::string what = std::string(c.pcm16 ? "16-bit" : "float") + " impulse at " + std::to_string(c.impulseAt) +
                             " tail " + std::to_string(c.tail);
    std::vector<double> samples(static_cast<size_t>(kFrames * c.channels), 0.0);
    samples[static_cast<size_t>(c.impulseAt * c.channels)] = 0.25;
    // The right channel gets half the level and the opposite sign, so channels that were swapped
    // or mixed on the way would not match the engine's output.
    if (c.channels == 2) samples[static_cast<size_t>(c.impulseAt * 2 + 1)] = -0.125;
    const std::string input = h.Path("impulse.wav");
    const std::string output = h.Path("aligned.wav");
    h.WriteAudio(input, c.pcm16 ? kWavPcm16 : kWavFloat, c.channels, c.rate, samples);
    std::vector<std::string> args = setArgs;
    if (c.tail > 0) {
      args.push_back("--tail");
      args.push_back(std::to_string(c.tail));
    }
    args.push_back(input);
    args.push_back(output);
    const ToolRun run = h.Run(args);
    ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
    const Audio in = CliHarness::ReadAudio(input);
    const Audio out = CliHarness::ReadAudio(output);
    // The length is the input's plus the tail asked for; the discarded delay must neither shorten
    // nor lengthen it. With a tail of 2500 the file has 8500 frames. This is fatal because the
    // sample comparisons below make no sense at another length.
    ASSERT_EQ(out.info.frames, kFrames + c.tail) << what;

    WaveFormat format;
    format.formatTag = c.pcm16 ? kFormatPcm : kFormatIeeeFloat;
    format.channels = static_cast<uint16_t>(c.channels);
    format.samplesPerSec = static_cast<uint32_t>(c.rate);
    format.bitsPerSample = c.pcm16 ? 16 : 32;
    // Bytes per frame, which the byte rate then builds on. 16-bit stereo gives 16 / 8 * 2 = 4 and
    // 44100 * 4 = 176400 bytes a second; float mono also gives 4, and 192000 at 48000 Hz.
    format.blockAlign = static_cast<uint16_t>(format.bitsPerSample / 8 * c.channels);
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    uint32_t compensation = 0;
    const size_t frames = static_cast<size_t>(kFrames) + c.tail;
    // Output frame i is raw frame i + compensation: the tool discards exactly
    // what the engine's compensation says, and the tail fills the end.
    if (c.pcm16) {
      // The raw stream is drawn 2048 frames longer than the output, because the expected range
      // starts at the compensation and still needs the full length after it. The margin must be at
      // least as large as the compensation, or the range would run past the end of the raw
      // samples.
      const std::vector<int16_t> raw = RawStream(format, params, in.shorts, frames + 2048, &compensation);
      const std::vector<int16_t> expected(raw.begin() + compensation * c.channels,
                                          raw.begin() + (compensation + frames) * c.channels);
      EXPECT_TRUE(out.shorts == expected) << what;
      // The delay is measured on the raw stream, not assumed. If the raw peak lies at frame 3536
      // for an impulse at 2000, the delay is 1536, and discarding 1536 frames puts the peak back
      // at 2000.
      const int64_t delay = LoudestFrame(raw, c.channels) - c.impulseAt;
      EXPECT_EQ(LoudestFrame(out.shorts, c.channels), c.impulseAt + delay - compensation) << what;
    } else {
      const std::vector<float> raw = RawStream(format, params, in.floats, frames + 2048, &compensation);
      const std::vector<float> expected(raw.begin() + compensation * c.channels,
                                        raw.begin() + (compensation + frames) * c.channels);
      ASSERT_EQ(out.floats.size(), expected.size()) << what;
      // Compares the bits, so even 0.0 against -0.0 would count as a difference. The sizes have to
      // be checked first, since memcmp reads the expected length from both buffers.
      EXPECT_EQ(std::memcmp(out.floats.data(), expected.data(), expected.size() * sizeof(float)), 0) << what;
      const int64_t delay = LoudestFrame(raw, c.channels) - c.impulseAt;
      EXPECT_EQ(LoudestFrame(out.floats, c.channels), c.impulseAt + delay - compensation) << what;
    }
    // Every group on: the eq group's and the limiter's delays are discarded.
    EXPECT_EQ(compensation, 1536u) << what;
  }
}

// ---- threads and batches -----------------------------------------------------------------

const std::vector<std::string> kEveryGroup = {"--set", "bass=0.5",           "--set", "excite=0.4",
                                              "--set", "stereo=0.5",         "--set", "reverbMix=0.2",
                                              "--set", "reverbFeedback=0.5", "--set", "limit=0.3"};

// One generated input of the thread and batch tests. The file name is also used to build the
// output names, so it has to be unique within a list of cases.
struct FileCase {
  const char* name;
  const char* file;
  int32_t format;
  int32_t channels;
  int32_t rate;
  int64_t frames;
};

// Odd lengths, so the last block of a call and of the file is a short one.
const FileCase kFileCases[] = {
    {"wav 16-bit stereo", "a.wav", kWavPcm16, 2, 44100, 30011},
    {"wav float mono", "b.wav", kWavFloat, 1, 48000, 20479},
    {"flac 24-bit stereo", "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 96000, 12289},
    {"wav 8-bit mono", "d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050, 9001},
};

// Counts the cores this process may run on, not those of the machine. On Linux a child process
// inherits this mask, so the tool started by the harness is bound by the same set. If the mask
// cannot be read, the answer is one core.
int32_t Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The file written is the same whatever the thread count (and with the
// default, which the stage costs choose): every sample, and the header. (Not
// byte for byte: libsndfile stamps float WAV files with the time of writing.)
TEST(VeltraneCli, EveryThreadCountWritesTheSameFile) {
  CliHarness h;
  std::vector<FileCase> cases(std::begin(kFileCases), std::end(kFileCases));
  // Long enough that the default runs a pipeline too.
  cases.push_back({"wav 16-bit stereo, 14 s", "long.wav", kWavPcm16, 2, 44100, 600001});
  for (const FileCase& f : cases) {
    const std::string input = h.Path(f.file);
    h.WriteAudio(input, f.format, f.channels, f.rate, Material(f.channels, f.frames, f.format));
    const std::string single = h.Path(std::string("single-") + f.file);
    // The single-threaded run is the reference for all other counts. The tail is included so that
    // the frames after the end of the input are compared as well.
    ToolRun run = h.Run(With(kEveryGroup, {"--tail", "777", "--threads", "1", input, single}));
    ASSERT_EQ(run.exitCode, 0) << f.name << ": " << run.err;
    const Audio expected = CliHarness::ReadAudio(single);
    // The empty string means that no --threads option is passed, so the tool picks the count
    // itself. The explicit counts are tried whether or not the machine has that many cores.
    for (const char* threadsText : {"2", "3", "4", "5", "8", ""}) {
      const std::string threads = threadsText;
      const std::string output = h.Path(std::string("threads-") + f.file);
      std::vector<std::string> args = With(kEveryGroup, {"--tail", "777"});
      if (!threads.empty()) args = With(args, {"--threads", threads});
      run = h.Run(With(args, {input, output}));
      ASSERT_EQ(run.exitCode, 0) << f.name << ", threads " << threads << ": " << run.err;
      ExpectSameAudio(CliHarness::ReadAudio(output), expected, std::string(f.name) + ", threads '" + threads + "'");
      // The final line (on standard error) says how many threads ran the chain.
      const bool pipelined = run.err.find(" threads)") != std::string::npos;
      if (!threads.empty()) {
        // An explicit count has to be used as given, even for the short files and on a machine
        // with fewer cores.
        EXPECT_NE(run.err.find(" on " + threads + " threads)"), std::string::npos) << run.err;
      } else {
        // (On a single core the default is one thread whatever the file.)
        EXPECT_EQ(pipelined, f.frames > 600000 && Cores() > 1) << f.name << ": " << run.err;
      }
    }
  }
}

// Each output of a batch equals the file's own single-file run; the bad
// inputs fail alone, each named in its own message, with nothing written
// for them, and the status says that something failed. (Two inputs of the
// same name are refused before anything is done: the safety tests.)
TEST(VeltraneCli, BatchWritesEveryGoodInputAndFailsTheBadOnesAlone) {
  CliHarness h;
  std::vector<std::string> inputs;
  for (const FileCase& f : kFileCases) {
    inputs.push_back(h.Path(f.file));
    h.WriteAudio(inputs.back(), f.format, f.channels, f.rate, Material(f.channels, f.frames, f.format));
  }
  h.WriteAudio(h.Path("six.wav"), kWavPcm16, 6, 44100, Material(6, 100, kWavPcm16));
  h.WriteBytes(h.Path("text.wav"), std::vector<uint8_t>(400, 'x'));
  const std::vector<std::string> bad = {h.Path("six.wav"), h.Path("text.wav"), h.Path("none.wav")};

  for (const char* jobsText : {"1", "3", ""}) {
    const std::string jobs = jobsText;
    const std::string dir = h.Path("out" + jobs + "/deeper");
    std::vector<std::string> args = kEveryGroup;
    if (!jobs.empty()) args = With(args, {"--jobs", jobs});
    args = With(args, {"--output-dir", dir, inputs[0], bad[0], inputs[1], bad[1], inputs[2], bad[2], inputs[3]});
    const ToolRun run = h.Run(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    for (const FileCase& f : kFileCases) {
      const std::string single = h.Path(std::string("single-") + f.file);
      ASSERT_EQ(h.Run(With(kEveryGroup, {"--threads", "1", h.Path(f.file), single})).exitCode, 0);
      ExpectSameAudio(CliHarness::ReadAudio(dir + "/" + f.file), CliHarness::ReadAudio(single),
                      std::string(f.name) + ", jobs '" + jobs + "'");
      EXPECT_NE(run.out.find(h.Path(f.file) + " -> " + dir + "/" + f.file + ": "), std::string::npos) << run.out;
    }
    // Every failure names its input, once on stderr and once in the summary.
    for (const std::string& b : bad) {
      EXPECT_NE(run.err.find("veltrane: " + b + ": "), std::string::npos) << b << ": " << run.err;
      EXPECT_NE(run.out.find("failed: " + b + ": "), std::string::npos) << b << ": " << run.out;
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
    EXPECT_NE(run.out.find("7 files: 4 written, 3 failed; "), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 8) << run.out;
    // Nothing else in the directory: no output for a bad input, no temporary file.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) written.push_back(entry.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.wav", "b.wav", "c.flac", "d.wav"})) << jobs;
  }

  // All good: status 0.
  const ToolRun good = h.Run({"--output-dir", h.Path("good"), inputs[1], inputs[3]});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.err, "");
}

TEST(VeltraneCli, BatchRefusesToOverwriteAnInputAndBadOptions) {
  CliHarness h;
  const std::string in = h.Path("a.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 3000, kWavPcm16));
  const std::vector<uint8_t> original = CliHarness::ReadBytes(in);
  // The directory the input is in: its output would be the input itself.
  ToolRun run = h.Run({"--output-dir", h.Dir(), in});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find(" is the same file as INPUT " + in), std::string::npos) << run.err;
  EXPECT_EQ(CliHarness::ReadBytes(in), original);
  EXPECT_EQ(h.Listing(), (std::vector<std::string>{"a.wav"}));

  h.WriteBytes(h.Path("file"), {'x'});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* mentions;
  } cases[] = {
      {{"--output-dir", h.Path("file"), in}, 2, "not a directory"},
      {{"--output-dir", h.Path("file/sub"), in}, 2, "not a directory"},
      {{"--output-dir", h.Path("o")}, 2, "INPUT"},
      {{"--jobs", "2", in, h.Path("o.wav")}, 2, "--output-dir"},
      {{"--jobs", "0", "--output-dir", h.Path("o"), in}, 2, "--jobs"},
      {{"--threads", "0", in, h.Path("o.wav")}, 2, "--threads"},
      {{"--threads", "x", in, h.Path("o.wav")}, 2, "--threads"},
      {{"--threads", "65", in, h.Path("o.wav")}, 2, "--threads"},
  };
  for (const Case& c : cases) {
    run = h.Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  }
  EXPECT_EQ(h.Listing(), (std::vector<std::string>{"a.wav", "file"}));
}

TEST(VeltraneCli, BatchShowsOneProgressLineOnATerminal) {
  CliHarness h;
  std::vector<std::string> args = {"--output-dir", h.Path("out")};
  for (int i = 0; i < 3; ++i) {
    args.push_back(h.Path("in" + std::to_string(i) + ".wav"));
    h.WriteAudio(args.back(), kWavPcm16, 2, 44100, Material(2, 400000, kWavPcm16));
  }
  // The second argument is the file size limit, with 0 for none, and the third connects the tool
  // to a terminal, without which no progress is shown.
  const ToolRun run = h.Run(args, 0, true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("files, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" s of audio, "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;  // redrawn in place, never a new line
  EXPECT_EQ(run.err.back(), '\r') << run.err;                   // and cleared at the end
  EXPECT_NE(run.out.find("3 files: 3 written, 0 failed"), std::string::npos) << run.out;
}

// ---- settings --------------------------------------------------------------------------

TEST(VeltraneCli, SettingsRecordRoundTrip) {
  CliHarness h;
  const std::string first = h.Path("first.vset");
  const std::string second = h.Path("second.vset");
  ToolRun run = h.Run({"--set", "bass=0.7", "--set", "eqOn=off", "--set", "reserved20=0.125", "--set",
                       "volumeRight=1.5", "--set", "link=on", "--save-settings", first});
  // Neither an input nor an output is given, so saving settings has to work as a command of its
  // own.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<uint8_t> record = CliHarness::ReadBytes(first);
  // The length is checked as a fatal assertion, since Parse is given the record's bytes and size
  // next.
  ASSERT_EQ(record.size(), ParamRecord::kSize);
  ParamBlock saved;
  ASSERT_EQ(ParamRecord::Parse(record.data(), record.size(), &saved), ParamRecordStatus::Ok);
  // Starts from the defaults and changes just the five fields set above, so the loop below also
  // proves that no other field was touched.
  ParamBlock expected = ParamBlock::Defaults();
  expected[kBass] = 0.7f;
  expected[kEqOn] = 0.0f;
  expected[kReserved20] = 0.125f;
  expected[kVolumeRight] = 1.0f;  // clamped like the setter
  expected[kLink] = 1.0f;
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(saved[i], expected[i]) << kParamInfo[i].name;

  // Loaded and saved again, the record comes back byte for byte; --list shows it.
  run = h.Run({"--settings", first, "--list", "--save-settings", second});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(CliHarness::ReadBytes(second), record);
  // The line breaks at both ends make this match a whole line of the listing: name, description,
  // range, default and current value, with the stored number in brackets. A change in column
  // widths therefore fails here.
  EXPECT_NE(run.out.find("\nbass             bass exciter: added low harmonics    0..100 %     0 %      70 % (0.7)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\neqOn             exciters and EQ group on             on/off       on       off (0)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nvolumeRight      output volume, right                 -20..+20 dB  0 dB     +20 dB (1)\n"),
            std::string::npos)
      << run.out;
  // The reserved fields do nothing: loaded and saved, but not listed.
  EXPECT_EQ(run.out.find("reserved"), std::string::npos) << run.out;

  // A later --set overrides the loaded record, and processing with the record
  // gives the same file as the same settings given one by one.
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 2, 44100, Material(2, 4000, kWavPcm16));
  run = h.Run({"--settings", first, "--set", "bypass=on", h.Path("in.wav"), h.Path("a.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The record raises the bass and the right volume, so the output can equal the input only if the
  // later bypass=on took effect over the loaded settings.
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("a.wav")), CliHarness::ReadAudio(h.Path("in.wav")), "bypass");
  run = h.Run({"--settings", first, h.Path("in.wav"), h.Path("b.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Volume 1 is given here and not 1.5, because the record holds the clamped value; the two runs
  // then have the same settings.
  run = h.Run({"--set", "bass=0.7", "--set", "eqOn=off", "--set", "reserved20=0.125", "--set", "volumeRight=1", "--set",
               "link=on", h.Path("in.wav"), h.Path("c.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("b.wav")), CliHarness::ReadAudio(h.Path("c.wav")), "record");
}

TEST(VeltraneCli, FinalLineReportsLengthSpeedAndPeaks) {
  CliHarness h;
  // 2 * 22050 interleaved samples are 22050 stereo frames, which at 44100 Hz make the 0.500 s
  // expected in the final line.
  std::vector<double> samples(2 * 22050, 0.0);
  // Even positions belong to the left channel and odd ones to the right. The levels are 20 * log10
  // of the sample: 0.5 gives -6.02 and 0.125 gives -18.06, which round to the texts expected
  // below. Bypass keeps the chain from changing them.
  samples[1000] = 0.5;     // left: -6.0 dBFS
  samples[3001] = -0.125;  // right: -18.1 dBFS
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 2, 44100, samples);
  const ToolRun run = h.Run({"--set", "bypass=on", h.Path("in.wav"), h.Path("out.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // On standard error, which never carries audio; no progress bar when it is
  // not a terminal.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // line begins with the length.
  EXPECT_EQ(run.err.rfind("0.500 s of audio in ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("x real time"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("peak L -6.0 dBFS, R -18.1 dBFS\n"), std::string::npos) << run.err;
}

TEST(VeltraneCli, ProgressBarOnlyOnATerminal) {
  CliHarness h;
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 2, 44100, Material(2, 200000, kWavPcm16));
  const ToolRun run = h.Run({h.Path("in.wav"), h.Path("out.wav")}, 0, true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("] 100%"), std::string::npos) << run.err;
  // This also matches 10% or 100%; what counts is the carriage return right after the number,
  // which sends the cursor back to the start of the line.
  EXPECT_NE(run.err.find("0%\r"), std::string::npos) << run.err;  // redrawn in place
  // The bar's line is cleared before the final line.
  const size_t summary = run.err.find("s of audio");
  ASSERT_NE(summary, std::string::npos) << run.err;
  // The last carriage return before the summary marks where the final line starts on the screen.
  const size_t lineStart = run.err.rfind('\r', summary);
  ASSERT_NE(lineStart, std::string::npos) << run.err;
  // From there on, the first character that is neither a digit nor a point must also be the first
  // space. The line thus starts directly with the number of seconds, about 4.535 for 200000
  // frames, with nothing of the bar in front.
  EXPECT_EQ(run.err.find_first_not_of("0123456789.", lineStart + 1), run.err.find(' ', lineStart)) << run.err;
  // The character before that carriage return is a blank, because the bar was overwritten with
  // spaces before the cursor went back.
  EXPECT_EQ(run.err.substr(lineStart - 1, 1), " ") << "cleared with blanks: " << run.err;
  EXPECT_EQ(run.out, "");
}

// ---- the demo's default input -----------------------------------------------------------

TEST(DemoClip, TenSecondsOfStereoMusicTheSameOnEveryRun) {
  CliHarness h;
  ASSERT_EQ(h.RunProgram(VELTRANE_DEMOCLIP_PATH, {h.Path("a.wav")}).exitCode, 0);
  ASSERT_EQ(h.RunProgram(VELTRANE_DEMOCLIP_PATH, {h.Path("b.wav")}).exitCode, 0);
  // The files can be compared byte for byte because they are 16-bit PCM; a float WAV would carry
  // its time of writing in the header.
  EXPECT_EQ(CliHarness::ReadBytes(h.Path("a.wav")), CliHarness::ReadBytes(h.Path("b.wav")));
  const Audio clip = CliHarness::ReadAudio(h.Path("a.wav"));
  EXPECT_EQ(clip.info.format, kWavPcm16);
  EXPECT_EQ(clip.info.channels, 2);
  EXPECT_EQ(clip.info.samplerate, 44100);
  EXPECT_EQ(clip.info.frames, 441000);
  // Loud enough to judge the effect by, never clipped, never silent for long:
  // every quarter second (an eighth note) has something playing.
  int32_t peak = 0;
  // The sample is widened before taking the absolute value, so -32768 becomes 32768 and fails the
  // upper limit below, just as 32767 does.
  for (int16_t s : clip.shorts) peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
  EXPECT_GT(peak, 16384);
  EXPECT_LT(peak, 32767);
  constexpr int64_t kEighth = 11025;
  // 40 eighths of 11025 frames make 441000, the whole clip. The samples are interleaved, so eighth
  // 1 covers samples 22050 to 44099.
  for (int64_t e = 0; e < 40; ++e) {
    double energy = 0.0;
    for (int64_t i = e * kEighth * 2; i < (e + 1) * kEighth * 2; ++i) energy += double(clip.shorts[i]) * clip.shorts[i];
    // The root mean square over both channels, 22050 samples for each eighth. The limit of 1000 is
    // about -30 dB below full scale.
    EXPECT_GT(std::sqrt(energy / (2 * kEighth)), 1000.0) << "eighth " << e;
  }
  // The two channels differ (the pad is detuned between them, the hats off centre).
  int64_t differing = 0;
  // Each comparison adds 0 or 1, so this counts the frames whose left and right samples differ;
  // more than half of them must.
  for (size_t i = 0; i < clip.shorts.size(); i += 2) differing += clip.shorts[i] != clip.shorts[i + 1];
  EXPECT_GT(differing, 441000 / 2);
}

// ---- failures ------------------------------------------------------------------------

TEST(VeltraneCli, FailuresExplainThemselvesAndLeaveNoOutput) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 48000, kWavPcm16));
  h.WriteAudio(h.Path("six.wav"), kWavPcm16, 6, 44100, Material(6, 100, kWavPcm16));
  h.WriteBytes(h.Path("text.wav"), std::vector<uint8_t>(400, 'x'));
  h.WriteBytes(h.Path("short.vset"), std::vector<uint8_t>(50, 0));
  std::vector<uint8_t> foreign(ParamRecord::kSize);
  ParamRecord::Serialise(ParamBlock::Defaults(), foreign.data());
  // One flipped bit in an otherwise valid record, so the id is the only thing that can be refused.
  foreign[ParamRecord::kIdOffset] ^= 1u;
  h.WriteBytes(h.Path("foreign.vset"), foreign);
  std::vector<uint8_t> wrongSize(ParamRecord::kSize);
  ParamRecord::Serialise(ParamBlock::Defaults(), wrongSize.data());
  // The file keeps its full length and only the size stored at its start is changed. It therefore
  // passes the check of the file length and has to be caught by the check of the field.
  wrongSize[0] = 100;
  h.WriteBytes(h.Path("size100.vset"), wrongSize);
  std::filesystem::create_directory(h.Path("adir"));
  // A hard link is a second name for the same file, so comparing the paths, even after resolving
  // them, would not show that input and output are one.
  std::filesystem::create_hard_link(in, h.Path("link.wav"));
  const std::string out = h.Path("out.wav");
  // Taken once all the material exists and before any run, so whatever a failing run leaves behind
  // shows up as a difference.
  const std::vector<std::string> made = h.Listing();

  // Status 1 goes with the missing output directory and with writes that hit the size limit. The
  // other cases, where an argument, a settings file or an input is refused or the output names a
  // directory, end with status 2.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;  // in the one-line message
    // In bytes, with 0 for no limit; it stands in for a full disk. The input's samples take 48000
    // * 4 = 192000 bytes, so 64 KiB and 100 KiB fail part way through them. 200 KiB is 204800,
    // enough for the input alone, so in that case the write must fail in the tail.
    uint64_t fileSizeLimit;
  } cases[] = {
      {"missing input", {h.Path("none.wav"), out}, 2, "none.wav", 0},
      {"not audio", {h.Path("text.wav"), out}, 2, "text.wav", 0},
      {"input is a directory", {h.Path("adir"), out}, 2, "adir", 0},
      {"six channels", {h.Path("six.wav"), out}, 2, "6 channels", 0},
      {"unknown option", {"--bogus", in, out}, 2, "--bogus", 0},
      {"unknown parameter", {"--set", "bas=1", in, out}, 2, "volumeRight", 0},
      {"not a number", {"--set", "bass=loud", in, out}, 2, "bass", 0},
      {"switch word", {"--set", "eqOn=maybe", in, out}, 2, "eqOn", 0},
      {"on for a level", {"--set", "limit=on", in, out}, 2, "limit", 0},
      {"no value", {"--set"}, 2, "--set", 0},
      {"negative tail", {"--tail", "-1", in, out}, 2, "--tail", 0},
      {"tail with junk", {"--tail", "12x", in, out}, 2, "--tail", 0},
      {"missing OUTPUT", {in}, 2, "OUTPUT", 0},
      {"extra argument", {in, out, h.Path("third.wav")}, 2, "third.wav", 0},
      {"missing settings", {"--settings", h.Path("none.vset"), in, out}, 2, "none.vset", 0},
      {"short settings", {"--settings", h.Path("short.vset"), in, out}, 2, "length", 0},
      {"size field", {"--settings", h.Path("size100.vset"), in, out}, 2, "size field", 0},
      {"foreign record", {"--settings", h.Path("foreign.vset"), in, out}, 2, "record id", 0},
      {"same path", {in, in}, 2, "same file", 0},
      {"same file by another path", {in, h.Dir() + "/./in.wav"}, 2, "same file", 0},
      {"same file by a hard link", {in, h.Path("link.wav")}, 2, "same file", 0},
      {"output is a directory", {in, h.Path("adir")}, 2, "adir", 0},
      {"output directory missing", {in, h.Path("nodir/out.wav")}, 1, "nodir", 0},
      {"disk full", {in, out}, 1, "out.wav", 64 * 1024},
      {"disk full with a tail", {"--tail", "100000", in, out}, 1, "out.wav", 200 * 1024},
      {"disk full on one thread", {"--threads", "1", in, out}, 1, "out.wav", 64 * 1024},
      {"disk full on two threads", {"--threads", "2", in, out}, 1, "out.wav", 64 * 1024},
      {"disk full on eight threads", {"--threads", "8", in, out}, 1, "out.wav", 100 * 1024},
      {"settings disk full", {"--save-settings", h.Path("s.vset")}, 1, "s.vset", 50},
  };
  const std::vector<uint8_t> inputBytes = CliHarness::ReadBytes(in);
  for (const Case& c : cases) {
    const ToolRun run = h.Run(c.args, c.fileSizeLimit);
    // These checks are not fatal, so one wrong case does not hide the results of the ones after
    // it.
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.rfind("veltrane: ", 0), 0u) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    // For the unknown parameter "bas" the text looked for is volumeRight, a name that was not
    // typed, so the message has to list the names that exist.
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    // Nothing new in the directory: no output, no temporary file; the input intact.
    EXPECT_EQ(h.Listing(), made) << c.what;
    // This matters most where input and output are the same file, since opening the output for
    // writing would already have emptied the input.
    EXPECT_EQ(CliHarness::ReadBytes(in), inputBytes) << c.what;
  }

  // A failing run leaves an OUTPUT that was already there as it was.
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  h.WriteBytes(out, old);
  // This run fails while writing and the next one while reading its arguments; the old content has
  // to survive both.
  EXPECT_EQ(h.Run({in, out}, 64 * 1024).exitCode, 1);
  EXPECT_EQ(h.Run({"--set", "bass=loud", in, out}).exitCode, 2);
  EXPECT_EQ(CliHarness::ReadBytes(out), old);
  std::vector<std::string> withOld = made;
  withOld.push_back("out.wav");
  // The listing is compared in sorted order, so the added name has to be moved to its place.
  std::sort(withOld.begin(), withOld.end());
  EXPECT_EQ(h.Listing(), withOld);
  // And a successful one replaces it.
  ASSERT_EQ(h.Run({in, out}).exitCode, 0);
  // The old three bytes were not audio, so reading back 48000 frames shows that the file was
  // replaced as a whole.
  EXPECT_EQ(CliHarness::ReadAudio(out).info.frames, 48000);
}

}  // namespace
}  // namespace test
}  // namespace veltrane
