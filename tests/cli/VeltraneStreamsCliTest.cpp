// The tool in pipes and with other output formats, run as users run it:
// standard input and output as pipes, the container from OUTPUT's name or
// --type, the sample format from --bits, a WAV too large for its sizes, and
// input files cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"

namespace veltrane {
namespace test {
namespace {

const std::vector<std::string> kShaped = {"--set", "bass=60%",  "--set", "excite=40%",    "--set", "stereo=30%",
                                          "--set", "limit=4dB", "--set", "reverbMix=20%", "--set", "eqLow=+3dB"};

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int32_t i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// A 44-byte WAV header with the given data size, as a streaming writer makes
// it (0xFFFFFFFF when the length is not known) or as a truncated file has it.
std::string WavHeader(int32_t channels, int32_t rate, int32_t bits, uint32_t dataBytes) {
  std::string h;
  auto u32 = [&](uint32_t v) {
    for (int32_t i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    h.push_back(static_cast<char>(v));
    h.push_back(static_cast<char>(v >> 8));
  };
  const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
  h += "RIFF";
  u32(dataBytes == 0xFFFFFFFFu ? dataBytes : dataBytes + 36);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint32_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * align);
  u16(align);
  u16(static_cast<uint32_t>(bits));
  h += "data";
  u32(dataBytes);
  return h;
}

TEST(VeltraneStreams, PipesCarryTheSameAudioAsFiles) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 30000, kWavPcm16));
  const std::string wav = CliHarness::ReadText(in);
  ASSERT_EQ(h.Run(With(kShaped, {in, h.Path("ref.wav")})).exitCode, 0);
  const Audio ref = CliHarness::ReadAudio(h.Path("ref.wav"));

  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool pipeIn;
    bool stdinFile;
    std::vector<std::string> extra;
    int32_t format;  // what standard output carries, 0: OUTPUT is a file
  } cases[] = {
      {"stdin pipe to a file", {"-", h.Path("a.wav")}, true, false, {}, 0},
      {"stdin from a file to a file", {"-", h.Path("b.wav")}, false, true, {}, 0},
      {"file to a stdout pipe", {in, "-"}, false, false, {}, kWavPcm16},
      {"pipe to pipe", {"-", "-"}, true, false, {}, kWavPcm16},
      {"pipe to pipe, float", {"-", "-"}, true, false, {"--bits", "float"}, kWavFloat},
      {"pipe to pipe as RF64", {"-", "-"}, true, false, {"--type", "rf64"}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"flac to a pipe", {in, "-"}, false, false, {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"au to a pipe", {in, "-"}, false, false, {"--type", "au"}, SF_FORMAT_AU | SF_FORMAT_PCM_16},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.pipeStdin = c.pipeIn;
    if (c.pipeIn) options.stdinData = wav;
    if (c.stdinFile) options.stdinFile = in;
    const ToolRun run = h.Run(With(With(kShaped, c.extra), c.files), options);
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    // Standard error has the summary and nothing else; standard output only audio.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("0.680 s of audio"), std::string::npos) << c.what << ": " << run.err;
    Audio got;
    if (c.format == 0) {
      EXPECT_EQ(run.out, "") << c.what;
      got = CliHarness::ReadAudio(c.files[1]);
      // From a pipe the length is not known in advance: the file is started
      // as RF64 and ends as a WAV (in its extensible form) when it stays small.
      EXPECT_EQ(got.info.format, c.pipeIn ? SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 : kWavPcm16) << c.what;
      got.info.format = kWavPcm16;
    } else {
      ASSERT_GT(run.out.size(), 44u) << c.what;
      const std::string saved = h.Path("piped.bin");
      h.WriteText(saved, run.out);
      got = CliHarness::ReadAudio(saved);
      EXPECT_EQ(got.info.format, c.format) << c.what;
      if (c.format == kWavPcm16 && !c.pipeIn) {
        // The length is known in advance, so the header's sizes are exact.
        EXPECT_EQ(Le32(run.out, 4), run.out.size() - 8) << c.what;
        EXPECT_EQ(Le32(run.out, 40), run.out.size() - 44) << c.what;
      } else if (c.format == kWavPcm16) {
        // A pipe's length is not known in advance: the streaming sizes.
        EXPECT_EQ(Le32(run.out, 4), 0xFFFFFFFFu) << c.what;
        EXPECT_EQ(Le32(run.out, 40), 0xFFFFFFFFu) << c.what;
      }
    }
    ASSERT_EQ(got.info.frames, 30000) << c.what;
    if (c.format == kWavFloat) {
      // The float path from 16-bit input: within one step of the engine's
      // own 16-bit output conversion.
      ASSERT_EQ(got.floats.size(), ref.shorts.size());
      for (size_t i = 0; i < ref.shorts.size(); ++i) {
        ASSERT_NEAR(got.floats[i] * 32768.0, ref.shorts[i], 1.0) << c.what << " sample " << i;
      }
    } else if (c.format == 0 || c.format == kWavPcm16) {
      ExpectSameAudio(got, ref, c.what);
    } else if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && !got.shorts.empty()) {
      EXPECT_TRUE(got.shorts == ref.shorts) << c.what;
    } else {
      // Other containers hold the same 16-bit samples (read as ints here).
      ASSERT_EQ(got.ints.size(), ref.shorts.size()) << c.what;
      for (size_t i = 0; i < ref.shorts.size(); ++i) ASSERT_EQ(got.ints[i] >> 16, ref.shorts[i]) << c.what << " " << i;
    }
  }
}

TEST(VeltraneStreams, StreamedWavOfUnknownLength) {
  // A WAV from a streaming writer: sizes 0xFFFFFFFF, "until the end".
  CliHarness h;
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 2, 44100, Material(2, 5000, kWavPcm16));
  const std::string whole = CliHarness::ReadText(h.Path("in.wav"));
  const std::string streamed = WavHeader(2, 44100, 16, 0xFFFFFFFFu) + whole.substr(44);
  ASSERT_EQ(h.Run({"--set", "bass=50%", h.Path("in.wav"), h.Path("ref.wav")}).exitCode, 0);
  const Audio ref = CliHarness::ReadAudio(h.Path("ref.wav"));

  RunOptions options;
  options.pipeStdin = true;
  options.stdinData = streamed;
  // To a file: started as RF64, a plain WAV again because it stayed small.
  ToolRun run = h.Run({"--set", "bass=50%", "-", h.Path("out.wav")}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << "no length was promised: " << run.err;
  const std::string header = CliHarness::ReadText(h.Path("out.wav")).substr(0, 4);
  EXPECT_EQ(header, "RIFF");
  const Audio out = CliHarness::ReadAudio(h.Path("out.wav"));
  EXPECT_EQ(out.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(out.info.frames, 5000);
  EXPECT_TRUE(out.shorts == ref.shorts) << "streamed to a file";

  // To a pipe: the placeholder sizes again, and the same samples.
  run = h.Run({"--set", "bass=50%", "-", "-"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_GT(run.out.size(), 44u);
  EXPECT_EQ(Le32(run.out, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(run.out, 40), 0xFFFFFFFFu);
  EXPECT_EQ(run.out.size(), 44u + 5000u * 4u);
  EXPECT_EQ(run.out.substr(44), CliHarness::ReadText(h.Path("ref.wav")).substr(44));
}

TEST(VeltraneStreams, AClosedPipeDownstreamEndsQuietly) {
  CliHarness h;
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 2, 44100, Material(2, 400000, kWavPcm16));
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--type", "flac"},
                                                std::vector<std::string>{"--bits", "24"}}) {
    RunOptions options;
    options.stdoutLimit = 1000;  // `veltrane in.wav - | head -c 1000`
    const ToolRun run = h.Run(With(extra, {h.Path("in.wav"), "-"}), options);
    EXPECT_EQ(run.exitCode, 1) << "no crash, no signal: " << run.exitCode << " " << run.err;
    EXPECT_EQ(run.err, "") << "no message storm";
    EXPECT_EQ(run.out.size(), 1000u);
  }
}

TEST(VeltraneStreams, OutputFormatFollowsTheNameTypeAndBits) {
  CliHarness h;
  const std::string in16 = h.Path("in16.wav");
  const std::string inFloat = h.Path("inf.wav");
  const std::string in24 = h.Path("in24.wav");
  h.WriteAudio(in16, kWavPcm16, 2, 48000, Material(2, 6000, kWavPcm16));
  h.WriteAudio(inFloat, kWavFloat, 1, 48000, Material(1, 6000, kWavFloat));
  h.WriteAudio(in24, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, Material(2, 6000, kWavPcm16));
  const std::string mp3 = h.Path("in.mp3");
  h.WriteAudio(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 48000, Material(2, 6000, kWavFloat));

  struct Case {
    const char* input;
    const char* output;
    std::vector<std::string> options;
    int32_t format;
  } cases[] = {
      {"in16.wav", "a.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in16.wav", "a.FLAC", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in16.wav", "a.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"in16.wav", "a.rf64", {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"in16.wav", "a.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"in16.wav", "a.aif", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"in16.wav", "a.caf", {}, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"in16.wav", "a.au", {}, SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"in16.wav", "a.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"in16.wav", "a.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"in16.wav", "a.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"in16.wav", "a.dat", {}, kWavPcm16},  // not a container's name: the input's
      {"in16.wav", "a.dat", {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in16.wav", "a.wav", {"--type", "aiff"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"in16.wav", "a.wav", {"--bits", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"in16.wav", "a.wav", {"--bits", "32"}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"in16.wav", "a.wav", {"--bits", "float"}, kWavFloat},
      {"in16.wav", "a.flac", {"--bits", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"inf.wav", "a.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  // FLAC's best for float input
      {"inf.wav", "a.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"inf.wav", "a.wav", {"--bits", "16"}, kWavPcm16},
      {"in24.wav", "a.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"in.mp3", "a.wav", {}, kWavFloat},  // the container's best for decoded audio
      {"in.mp3", "a.dat", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.input) + " -> " + c.output;
    const std::string out = h.Path(c.output);
    const ToolRun run = h.Run(With(With({"--set", "bypass=on"}, c.options), {h.Path(c.input), out}));
    ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
    EXPECT_EQ(run.err.find("veltrane:"), std::string::npos) << what << ": " << run.err;
    const Audio got = CliHarness::ReadAudio(out);
    EXPECT_EQ(got.info.format, c.format) << what;
    EXPECT_EQ(got.info.frames, 6000) << what;
    std::remove(out.c_str());
  }

  // Other widths go through the float path: the 16-bit input processed into a
  // float file is exactly the float file of the same values processed.
  const Audio source = CliHarness::ReadAudio(in16);
  std::vector<double> asFloat(source.shorts.begin(), source.shorts.end());
  for (double& v : asFloat) v /= 32768.0;
  h.WriteAudio(h.Path("same.wav"), kWavFloat, 2, 48000, asFloat);
  ASSERT_EQ(h.Run(With(kShaped, {"--bits", "float", in16, h.Path("x.wav")})).exitCode, 0);
  ASSERT_EQ(h.Run(With(kShaped, {h.Path("same.wav"), h.Path("y.wav")})).exitCode, 0);
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("x.wav")), CliHarness::ReadAudio(h.Path("y.wav")), "16-bit to float");
}

TEST(VeltraneStreams, FormatsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, kWavPcm16, 2, 44100, Material(2, 3000, kWavPcm16));
  h.WriteAudio(h.Path("hi.wav"), kWavPcm16, 1, 96000, Material(1, 3000, kWavPcm16));
  h.WriteAudio(h.Path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Material(2, 3000, kWavPcm16));
  const std::vector<std::string> made = h.Listing();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool pipeIn;
    std::string mentions;
  } cases[] = {
      {"opus at 44100",
       {in, h.Path("o.opus")},
       false,
       "o.opus: Opus cannot be written at 44100 Hz (it takes 8000, 12000, 16000, 24000 or 48000 Hz)"},
      {"mp3 at 96000", {h.Path("hi.wav"), h.Path("o.mp3")}, false, "o.mp3: MP3 cannot be written at 96000 Hz"},
      {"float flac",
       {"--bits", "float", in, h.Path("o.flac")},
       false,
       "--bits float: flac cannot hold float samples (it takes 16 or 24)"},
      {"bits for mp3", {"--bits", "16", in, h.Path("o.mp3")}, false, "--bits 16: mp3 is a compressed format"},
      {"unknown type",
       {"--type", "mp4", in, h.Path("o.mp4")},
       false,
       "--type: unknown type 'mp4' (expected one of wav, w64, rf64, flac, ogg, opus, mp3, aiff, caf, au)"},
      {"bad bits",
       {"--bits", "12", in, h.Path("o.wav")},
       false,
       "--bits: bad value '12' (expected 16, 24, 32 or float)"},
      {"aiff into a pipe",
       {"--type", "aiff", in, "-"},
       false,
       "standard output: aiff cannot be written to a pipe (it is finished by seeking back)"},
      {"flac from a pipe", {"-", h.Path("o.wav")}, true, "standard input: cannot read this audio from a pipe"},
      {"list with audio on stdout", {"--list", in, "-"}, false, "--list prints to standard output"},
  };
  const std::string flac = CliHarness::ReadText(h.Path("in.flac"));
  for (const Case& c : cases) {
    RunOptions options;
    options.pipeStdin = c.pipeIn;
    if (c.pipeIn) options.stdinData = flac;
    const ToolRun run = h.Run(c.args, options);
    EXPECT_EQ(run.exitCode, 2) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.rfind("veltrane: ", 0), 0u) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(h.Listing(), made) << c.what;
  }
}

uint64_t Le64(const std::string& s, size_t at) {
  return Le32(s, at) | static_cast<uint64_t>(Le32(s, at + 4)) << 32;
}

TEST(VeltraneStreams, AWavPastFourGigabytesIsWrittenAsRf64) {
  // 3000 frames of 8-bit mono and a tail of 1.1 G frames, as float: 4.4 GB,
  // more than a WAV's 32-bit sizes hold. The run is cut short (the reader
  // goes away, or the disk fills): what matters is what it started to write.
  CliHarness h;
  constexpr int64_t kFrames = 3000;
  constexpr int64_t kTail = 1100000000;
  std::vector<double> samples(kFrames);
  for (int64_t i = 0; i < kFrames; ++i) samples[static_cast<size_t>(i)] = (i % 50 - 25) / 128.0;
  h.WriteAudio(h.Path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, samples);
  const std::vector<std::string> args = {"--bits", "float", "--tail", std::to_string(kTail), h.Path("in.wav")};

  RunOptions options;
  options.stdoutLimit = 80;
  ToolRun run = h.Run(With(args, {"-"}), options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err,
            "veltrane: note: standard output: the audio passes the 4 GiB a WAV file can hold; written as "
            "RF64 (a WAV for large files)\n");
  ASSERT_EQ(run.out.size(), 80u);
  EXPECT_EQ(run.out.substr(0, 4), "RF64");
  EXPECT_EQ(run.out.substr(8, 8), "WAVEds64");
  const uint64_t dataBytes = static_cast<uint64_t>(kFrames + kTail) * 4;
  EXPECT_EQ(Le64(run.out, 28), dataBytes) << "the 64-bit data size";
  EXPECT_EQ(Le64(run.out, 36), static_cast<uint64_t>(kFrames + kTail)) << "the frame count";
  EXPECT_EQ(run.out.substr(48, 4), "fmt ");

  // To a file: the same decision, said before the work starts; the full disk
  // then leaves nothing behind.
  const std::vector<std::string> before = h.Listing();
  run = h.Run(With(args, {h.Path("big.wav")}), 1 << 20);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err.rfind("veltrane: note: " + h.Path("big.wav") +
                              ": the audio passes the 4 GiB a WAV file can hold; "
                              "written as RF64",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("big.wav: write failed"), std::string::npos) << run.err;
  EXPECT_EQ(h.Listing(), before);
}

TEST(VeltraneStreams, APipedHeaderPromisesNothing) {
  // Writers that cannot seek back put an estimate in a piped WAV's header
  // (sox decoding an MP3 does); a shorter stream is no truncated file.
  CliHarness h;
  h.WriteAudio(h.Path("in.wav"), kWavPcm16, 1, 8000, Material(1, 3000, kWavPcm16));
  const std::string whole = CliHarness::ReadText(h.Path("in.wav"));
  RunOptions options;
  options.pipeStdin = true;
  options.stdinData = WavHeader(1, 8000, 16, 2 * 5000) + whole.substr(44);
  const ToolRun run = h.Run({"-", h.Path("out.wav")}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_EQ(CliHarness::ReadAudio(h.Path("out.wav")).info.frames, 3000);
}

TEST(VeltraneStreams, TruncatedInputIsProcessedAsFarAsItGoes) {
  CliHarness h;
  constexpr int64_t kFrames = 40000;
  const std::vector<double> material = Material(2, kFrames, kWavPcm16);
  struct Case {
    const char* name;
    int32_t format;
  } cases[] = {
      {"t.wav", kWavPcm16},
      {"t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"t.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const Case& c : cases) {
    const std::string whole = h.Path(std::string("whole-") + c.name);
    const std::string cut = h.Path(c.name);
    h.WriteAudio(whole, c.format, 2, 44100, material);
    // The whole file: no warning.
    ToolRun run = h.Run({whole, h.Path("whole-out.wav")});
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(CliHarness::ReadAudio(h.Path("whole-out.wav")).info.frames, kFrames) << c.name;

    const std::vector<uint8_t> bytes = CliHarness::ReadBytes(whole);
    h.WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    run = h.Run({"--tail", "100", cut, h.Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    const std::string prefix = "veltrane: warning: " + cut + ": input ends early: ";
    const size_t at = run.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << run.err;
    const int64_t read = std::stoll(run.err.substr(at + prefix.size()));
    EXPECT_NE(run.err.find(std::to_string(read) + " of " + std::to_string(kFrames) + " frames"), std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_GT(read, kFrames / 4) << c.name;
    EXPECT_LT(read, kFrames) << c.name;
    // What was read, processed, plus the tail asked for.
    const Audio out = CliHarness::ReadAudio(h.Path("out.wav"));
    EXPECT_EQ(out.info.frames, read + 100) << c.name;
    if (c.format == kWavPcm16) {
      EXPECT_EQ(read, static_cast<int64_t>(bytes.size() / 2 - 44) / 4);
      // Exactly what a whole file of those frames gives.
      h.WriteAudio(h.Path("short.wav"), kWavPcm16, 2, 44100,
                   std::vector<double>(material.begin(), material.begin() + read * 2));
      ASSERT_EQ(h.Run({"--tail", "100", h.Path("short.wav"), h.Path("short-out.wav")}).exitCode, 0);
      ExpectSameAudio(out, CliHarness::ReadAudio(h.Path("short-out.wav")), "truncated wav");
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace veltrane
