// The tool's loudness measurement and loudness targets, checked against the
// EBU test signals (made with sox) whose readings the broadcast loudness
// standard states, and against a peer meter, ffmpeg's ebur128 filter, on the
// same files: what the tool reads, and what the peer reads from what the tool
// wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"

namespace veltrane {
namespace test {
namespace {

constexpr const char* kSox = "/usr/bin/sox";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr double kNoLevel = -1e9;  // "-inf" in a reading
// ffmpeg prints one decimal; the tool's JSON two. Between the two readings
// there is the standard's own tolerance (0.1 LU) and ffmpeg's rounding.
constexpr double kPeerRounding = 0.05;

struct Reading {
  double integrated = kNoLevel;
  double range = kNoLevel;
  double samplePeak = kNoLevel;
  double truePeak = kNoLevel;
};

double Level(const std::string& text) {
  if (text.compare(0, 4, "-inf") == 0) return kNoLevel;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_NE(end, text.c_str()) << "not a level: " << text;
  return v;
}

// The number after `label` at or after `from`.
double After(const std::string& text, const std::string& label, size_t from = 0) {
  const size_t at = text.find(label, from);
  EXPECT_NE(at, std::string::npos) << label << " missing in:\n" << text;
  if (at == std::string::npos) return kNoLevel;
  size_t v = at + label.size();
  while (v < text.size() && text[v] == ' ') ++v;
  return Level(text.substr(v, 16));
}

// A file made by sox; every signal here is written without dither, so its
// samples are the synthesised ones, and its noise from sox's fixed seed
// (-R), so every run tests the same files.
void Sox(const CliHarness& h, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-D", "-R"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = h.RunProgram(kSox, all);
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

// A 1 kHz stereo sine at `dbfs` for `seconds`, 48 kHz, 24-bit: the EBU
// signals' carrier, whose loudness is its level in dBFS.
void Tone(const CliHarness& h, const std::string& path, double dbfs, double seconds) {
  Sox(h, {"-n", "-r", "48000", "-c", "2", "-b", "24", path, "synth", std::to_string(seconds), "sine", "1000", "gain",
          std::to_string(dbfs)});
}

Reading Ffmpeg(const CliHarness& h, const std::string& path) {
  // framelog=verbose keeps the per-frame lines out of the default log level.
  const ToolRun run = h.RunProgram(kFfmpeg, {"-hide_banner", "-nostats", "-nostdin", "-i", path, "-af",
                                             "ebur128=peak=sample+true:framelog=verbose", "-f", "null", "-"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Reading r;
  const size_t summary = run.err.find("Summary:");
  EXPECT_NE(summary, std::string::npos) << run.err;
  if (summary == std::string::npos) return r;
  r.integrated = After(run.err, "I:", summary);
  r.range = After(run.err, "LRA:", summary);
  r.samplePeak = After(run.err, "Peak:", run.err.find("Sample peak:", summary));
  r.truePeak = After(run.err, "Peak:", run.err.find("True peak:", summary));
  return r;
}

// The block the tool prints under `title` ("input NAME", "output NAME").
Reading Block(const std::string& text, const std::string& title) {
  Reading r;
  const size_t at = text.find(title + "\n");
  EXPECT_NE(at, std::string::npos) << title << " missing in:\n" << text;
  if (at == std::string::npos) return r;
  r.integrated = After(text, "  integrated", at);
  r.range = After(text, "  range", at);
  r.samplePeak = After(text, "  sample peak", at);
  r.truePeak = After(text, "  true peak", at);
  return r;
}

// The input's figures from the JSON report (two decimals); the text block
// beside it must say the same to its one decimal.
Reading Measure(const CliHarness& h, const std::string& path) {
  const ToolRun run = h.Run({"--measure", "--report", "json", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Reading r;
  const size_t at = run.out.find("\"input_loudness\"");
  EXPECT_NE(at, std::string::npos) << run.out;
  if (at == std::string::npos) return r;
  r.integrated = After(run.out, "\"integrated_lufs\":", at);
  r.range = After(run.out, "\"range_lu\":", at);
  r.samplePeak = After(run.out, "\"sample_peak_dbfs\":", at);
  r.truePeak = After(run.out, "\"true_peak_dbtp\":", at);
  const Reading text = Block(run.err, "input " + path);
  EXPECT_NEAR(text.integrated, r.integrated, 0.051) << run.err;
  EXPECT_NEAR(text.range, r.range, 0.051) << run.err;
  EXPECT_NEAR(text.samplePeak, r.samplePeak, 0.051) << run.err;
  EXPECT_NEAR(text.truePeak, r.truePeak, 0.051) << run.err;
  return r;
}

// The gated loudness the standard defines for a 1 kHz stereo tone whose
// level changes only on 100 ms boundaries: 400 ms blocks every 100 ms, each
// block's loudness the mean of its power (the tone's loudness is its level),
// blocks at or below -70 LUFS dropped, then blocks at or below 10 LU under
// the mean of the rest, and the mean power of what is left.
double GatedLoudness(const std::vector<std::pair<double, double>>& segments) {
  std::vector<double> slots;
  for (const auto& [db, seconds] : segments) {
    slots.insert(slots.end(), static_cast<size_t>(std::lround(seconds * 10)), std::pow(10.0, db / 10.0));
  }
  std::vector<double> blocks;
  for (size_t i = 0; i + 4 <= slots.size(); ++i)
    blocks.push_back((slots[i] + slots[i + 1] + slots[i + 2] + slots[i + 3]) / 4);
  auto mean = [](const std::vector<double>& v, double above) {
    double sum = 0;
    int n = 0;
    for (double b : v) {
      if (10 * std::log10(b) > above) {
        sum += b;
        ++n;
      }
    }
    return 10 * std::log10(sum / n);
  };
  const double relative = mean(blocks, -70.0) - 10.0;
  return mean(blocks, relative);
}

TEST(VeltraneCliLoudness, TheEbuTestSignalsReadAsTheStandardSays) {
  CliHarness h;
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> segments;  // level in dBFS, seconds
    double integrated;                                // what the standard's gating gives
  } cases[] = {
      {"1 kHz at -23 dBFS", {{-23, 20}}, -23.0},
      {"1 kHz at -33 dBFS", {{-33, 20}}, -33.0},
      // 10 LU apart: the relative gate sits 10 LU under the mean of both
      // (-28.6), so the quiet half counts too; a meter that dropped it would
      // read -26.
      {"20 s alternating -36/-26 dBFS",
       {{-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}},
       GatedLoudness(
           {{-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}, {-36, 2}, {-26, 2}})},
      // The absolute gate drops the -72 dBFS ends, the relative gate the
      // -36 dBFS parts: -23.0.
      {"-72/-36/-23/-36/-72 dBFS, 10/10/60/10/10 s", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
  };
  EXPECT_NEAR(cases[2].integrated, -28.6, 0.05);
  EXPECT_NEAR(GatedLoudness(cases[3].segments), -23.0, 0.05);
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      parts.push_back(h.Path("part" + std::to_string(i) + ".wav"));
      Tone(h, parts.back(), c.segments[i].first, c.segments[i].second);
    }
    const std::string file = h.Path("signal.wav");
    std::vector<std::string> join = parts;
    join.push_back(file);
    Sox(h, join);
    double loudest = -100;
    for (const auto& s : c.segments) loudest = std::max(loudest, s.first);

    const Reading ours = Measure(h, file);
    const Reading peer = Ffmpeg(h, file);
    EXPECT_NEAR(ours.integrated, c.integrated, 0.1) << c.what;
    EXPECT_NEAR(peer.integrated, c.integrated, 0.1) << c.what;
    EXPECT_NEAR(ours.integrated, peer.integrated, 0.1 + kPeerRounding) << c.what;
    EXPECT_NEAR(ours.samplePeak, loudest, 0.01) << c.what;
    EXPECT_NEAR(peer.samplePeak, loudest, kPeerRounding) << c.what;
    // A 1 kHz sine at 48 kHz has samples next to its crests.
    EXPECT_NEAR(ours.truePeak, loudest, 0.1) << c.what;
    EXPECT_NEAR(peer.truePeak, loudest, 0.1) << c.what;
    if (c.segments.size() == 1) {
      EXPECT_NEAR(ours.range, 0.0, 0.1) << c.what;
      EXPECT_NEAR(peer.range, 0.0, 0.1) << c.what;
    }
  }
}

TEST(VeltraneCliLoudness, TheLoudnessRangeSignalsReadAsTheStandardSays) {
  CliHarness h;
  // Two 20 s halves of a 1 kHz tone: the range is their distance, +/-1 LU.
  struct Case {
    double first, second, range;
  } cases[] = {{-20, -30, 10}, {-20, -15, 5}, {-40, -20, 20}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.first) + "/" + std::to_string(c.second);
    Tone(h, h.Path("a.wav"), c.first, 20);
    Tone(h, h.Path("b.wav"), c.second, 20);
    Sox(h, {h.Path("a.wav"), h.Path("b.wav"), h.Path("range.wav")});
    const Reading ours = Measure(h, h.Path("range.wav"));
    const Reading peer = Ffmpeg(h, h.Path("range.wav"));
    EXPECT_NEAR(ours.range, c.range, 1.0) << what;
    EXPECT_NEAR(peer.range, c.range, 1.0) << what;
    EXPECT_NEAR(ours.range, peer.range, 0.2 + kPeerRounding) << what;
  }
}

TEST(VeltraneCliLoudness, TruePeakFindsTheCrestBetweenTheSamples) {
  CliHarness h;
  // A sine at a quarter of the rate has four samples a period, at phases
  // p, p + 90, p + 180 and p + 270 degrees: the largest is cos(p) of the
  // crest for 0 <= p <= 45, so the true peak lies -20 log10(cos p) dB above
  // the sample peak. The crest is at -6 dBFS in every case. Half-second fades
  // at both ends: a sine that starts or stops at full level is a step, whose
  // reconstruction rings above the crest.
  struct Case {
    double degrees;
  } cases[] = {{0.0}, {22.5}, {45.0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.degrees) + " degrees";
    const double gap = -20.0 * std::log10(std::cos(c.degrees * M_PI / 180.0));
    const std::string file = h.Path("quarter.wav");
    Sox(h, {"-n",   "-r",    "48000", "-c",   "2",     "-b", "24",
            file,   "synth", "5",     "sine", "12000", "0",  std::to_string(c.degrees / 3.6) /* percent of a period */,
            "gain", "-6",    "fade",  "0.5",  "5",     "0.5"});
    const Reading ours = Measure(h, file);
    const Reading peer = Ffmpeg(h, file);
    EXPECT_NEAR(ours.samplePeak, -6.0 - gap, 0.02) << what;
    EXPECT_NEAR(peer.samplePeak, -6.0 - gap, kPeerRounding + 0.02) << what;
    // The true-peak meter's tolerance in the EBU's test cases: +0.2/-0.4 dB.
    EXPECT_GE(ours.truePeak, -6.4) << what;
    EXPECT_LE(ours.truePeak, -5.8) << what;
    EXPECT_GE(peer.truePeak, -6.4) << what;
    EXPECT_LE(peer.truePeak, -5.8) << what;
    EXPECT_NEAR(ours.truePeak - ours.samplePeak, gap, 0.1) << what;
    EXPECT_NEAR(ours.truePeak, peer.truePeak, 0.1 + kPeerRounding) << what;
  }
}

// Pink noise: music-like crest factor, every band of the effect busy.
void Noise(const CliHarness& h, const std::string& path, const std::vector<std::string>& format, double dbfs,
           double seconds) {
  std::vector<std::string> args = {"-n"};
  args.insert(args.end(), format.begin(), format.end());
  args.insert(args.end(), {path, "synth", std::to_string(seconds), "pinknoise", "gain", std::to_string(dbfs)});
  Sox(h, args);
}

TEST(VeltraneCliLoudness, TargetsLandWhereFfmpegMeasuresThem) {
  CliHarness h;
  const std::vector<std::string> stereo16 = {"-r", "44100", "-c", "2", "-b", "16"};
  const std::vector<std::string> mono24 = {"-r", "48000", "-c", "1", "-b", "24"};
  const std::vector<std::string> stereoFloat = {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"};
  struct Case {
    const char* what;
    std::vector<std::string> format;
    double level;  // of the input, dBFS
    std::vector<std::string> options;
    double target;
    double ceiling;
    const char* output;
  } cases[] = {
      {"quiet 16-bit up to -14, FLAC out",
       stereo16,
       -35,
       {"--loudness", "-14", "--true-peak", "-1"},
       -14,
       -1,
       "out.flac"},
      {"loud 16-bit down to -23", stereo16, -8, {"--loudness", "-23"}, -23, -1, "out.wav"},
      {"mono 24-bit to -19, ceiling -2", mono24, -30, {"--loudness", "-19", "--true-peak", "-2"}, -19, -2, "out.wav"},
      {"float to -18 on four threads", stereoFloat, -25, {"--loudness", "-18", "--threads", "4"}, -18, -1, "out.wav"},
  };
  for (const Case& c : cases) {
    const std::string in = h.Path("in.wav");
    Noise(h, in, c.format, c.level, 12);
    const std::string out = h.Path(c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in, out});
    const ToolRun run = h.Run(args);
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << c.what << ": " << run.err;
    // The summary carries the output's loudness and true peak.
    EXPECT_NEAR(After(run.err, "integrated"), c.target, 0.1) << c.what << ": " << run.err;
    EXPECT_LE(After(run.err, "true peak"), c.ceiling) << c.what << ": " << run.err;

    const Reading peer = Ffmpeg(h, out);
    EXPECT_NEAR(peer.integrated, c.target, 0.2) << c.what;
    EXPECT_LE(peer.truePeak, c.ceiling + 0.1) << c.what;
    EXPECT_EQ(CliHarness::ReadAudio(out).info.frames, CliHarness::ReadAudio(in).info.frames) << c.what;
  }
}

TEST(VeltraneCliLoudness, TheTargetIsOneGainAfterAnUnchangedEffect) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  Noise(h, in, {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"}, -30, 6);
  const std::vector<std::string> shaped = {"--set", "bass=60%", "--set", "stereo=30%", "--set", "reverbMix=20%"};
  std::vector<std::string> plainArgs = shaped;
  plainArgs.insert(plainArgs.end(), {in, h.Path("plain.wav")});
  ASSERT_EQ(h.Run(plainArgs).exitCode, 0);
  std::vector<std::string> targetArgs = shaped;
  targetArgs.insert(targetArgs.end(), {"--loudness", "-20", "--report", h.Path("report.json"), in, h.Path("loud.wav")});
  const ToolRun run = h.Run(targetArgs);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string json = CliHarness::ReadText(h.Path("report.json"));
  const double gainDb = After(json, "\"gain_db\":");
  EXPECT_GT(gainDb, 3.0) << json;  // a quiet input was raised

  const Audio plain = CliHarness::ReadAudio(h.Path("plain.wav"));
  const Audio loud = CliHarness::ReadAudio(h.Path("loud.wav"));
  ASSERT_EQ(plain.floats.size(), loud.floats.size());
  ASSERT_FALSE(plain.floats.empty());
  const double gain = std::pow(10.0, gainDb / 20.0);
  size_t compared = 0;
  for (size_t i = 0; i < plain.floats.size(); ++i) {
    if (std::fabs(plain.floats[i]) < 1e-3f) continue;
    ++compared;
    // The report's gain has two decimals: 0.005 dB is 6e-4 of the amplitude.
    ASSERT_NEAR(loud.floats[i] / plain.floats[i], gain, gain * 6e-4) << "sample " << i;
  }
  EXPECT_GT(compared, plain.floats.size() / 2);
}

TEST(VeltraneCliLoudness, TheCeilingHoldsTheGainAndSaysSo) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  // Noise has a crest of about 12 dB, so -6 LUFS would need true peaks far
  // above -1 dBTP. White noise is the bright kind, whose crests between the
  // samples a four-times oversampling meter reads half a dB low.
  Sox(h, {"-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "10", "whitenoise", "gain", "-30"});
  const std::string out = h.Path("out.wav");
  const ToolRun run = h.Run({"--loudness", "-6", "--report", h.Path("r.json"), in, out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + out + ": the true-peak ceiling of -1.0 dBTP holds the gain"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("held below the target -6.0 LUFS by the ceiling"), std::string::npos) << run.err;
  const std::string json = CliHarness::ReadText(h.Path("r.json"));
  EXPECT_NE(json.find("\"limited_by_ceiling\": true"), std::string::npos) << json;
  const double reached = After(json, "\"integrated_lufs\":", json.find("\"output_loudness\""));
  EXPECT_LT(reached, -7.0) << json;

  const Reading peer = Ffmpeg(h, out);
  EXPECT_NEAR(peer.integrated, reached, 0.2);
  EXPECT_LE(peer.truePeak, -1.0 + 0.1);
  EXPECT_GE(peer.truePeak, -1.0 - 0.3);  // at the ceiling, not below it

  // --strict-loudness: the same output, and exit status 1.
  const ToolRun strict = h.Run({"--loudness", "-6", "--strict-loudness", in, h.Path("strict.wav")});
  EXPECT_EQ(strict.exitCode, 1) << strict.err;
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("strict.wav")), CliHarness::ReadAudio(out), "strict");
  // A target within reach passes --strict-loudness.
  EXPECT_EQ(h.Run({"--loudness", "-20", "--strict-loudness", in, h.Path("ok.wav")}).exitCode, 0);
}

TEST(VeltraneCliLoudness, PipesThreadsAndBatchesDeliverTheSameTarget) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  Noise(h, in, {"-r", "44100", "-c", "2", "-b", "16"}, -28, 15);
  const std::vector<std::string> target = {"--loudness", "-16"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = target;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  ASSERT_EQ(h.Run(with({"--threads", "1", in, h.Path("one.wav")})).exitCode, 0);
  const Audio one = CliHarness::ReadAudio(h.Path("one.wav"));
  EXPECT_NEAR(Ffmpeg(h, h.Path("one.wav")).integrated, -16.0, 0.2);

  const ToolRun threaded = h.Run(with({"--threads", "6", in, h.Path("six.wav")}));
  ASSERT_EQ(threaded.exitCode, 0) << threaded.err;
  EXPECT_NE(threaded.err.find("on 6 threads"), std::string::npos) << threaded.err;
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("six.wav")), one, "six threads");

  // Standard input and output as pipes: the same samples.
  RunOptions pipes;
  pipes.pipeStdin = true;
  pipes.stdinData = CliHarness::ReadText(in);
  const ToolRun piped = h.Run(with({"-", "-"}), pipes);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_NE(piped.err.find("integrated -16.0 LUFS"), std::string::npos) << piped.err;
  h.WriteBytes(h.Path("piped.wav"), std::vector<uint8_t>(piped.out.begin(), piped.out.end()));
  Audio fromPipe = CliHarness::ReadAudio(h.Path("piped.wav"));
  EXPECT_TRUE(fromPipe.shorts == one.shorts) << "pipe to pipe";
  EXPECT_NEAR(Ffmpeg(h, h.Path("piped.wav")).integrated, -16.0, 0.2);

  // A batch: each file its own gain to the same target.
  const std::string quiet = h.Path("quiet.wav");
  Noise(h, quiet, {"-r", "48000", "-c", "2", "-b", "24"}, -40, 8);
  const ToolRun batch = h.Run(with({"--report", "json", "--output-dir", h.Path("out"), in, quiet}));
  ASSERT_EQ(batch.exitCode, 0) << batch.err;
  for (const std::string name : {"in.wav", "quiet.wav"}) {
    const Reading peer = Ffmpeg(h, h.Path("out/" + name));
    EXPECT_NEAR(peer.integrated, -16.0, 0.2) << name;
    EXPECT_LE(peer.truePeak, -1.0 + 0.1) << name;
    // Its summary line, on standard error with the JSON on standard output.
    const size_t line = batch.err.find(name + " -> ");
    ASSERT_NE(line, std::string::npos) << batch.err;
    EXPECT_NEAR(After(batch.err, "integrated", line), -16.0, 0.1) << batch.err;
    EXPECT_NE(batch.out.find("\"output\": \"" + h.Path("out/" + name) + "\""), std::string::npos) << batch.out;
  }
  ExpectSameAudio(CliHarness::ReadAudio(h.Path("out/in.wav")), one, "batch");
  EXPECT_NE(batch.err.find("2 files: 2 written, 0 failed"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("highest true peak"), std::string::npos) << batch.err;
  EXPECT_EQ(batch.out.find("files: 2 written"), std::string::npos) << "summary lines stay off the JSON";

  // --measure in a batch: each file's figures follow its line, in order.
  const ToolRun measured = h.Run(with({"--measure", "--output-dir", h.Path("measured"), in, quiet}));
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  const size_t first = measured.out.find("output " + h.Path("measured/in.wav") + "\n");
  const size_t second = measured.out.find("input " + quiet + "\n");
  ASSERT_NE(first, std::string::npos) << measured.out;
  ASSERT_NE(second, std::string::npos) << measured.out;
  EXPECT_LT(first, second) << measured.out;
  EXPECT_NEAR(Block(measured.out, "output " + h.Path("measured/quiet.wav")).integrated, -16.0, 0.1) << measured.out;
  EXPECT_NEAR(Block(measured.out, "input " + quiet).integrated, Ffmpeg(h, quiet).integrated, 0.1 + kPeerRounding)
      << measured.out;
}

TEST(VeltraneCliLoudness, SilenceAndShortFilesGetNoGain) {
  CliHarness h;
  struct Case {
    const char* what;
    std::vector<std::string> make;  // sox arguments after the file name
    std::vector<std::string> format;
    const char* note;
  } cases[] = {
      {"digital silence, 16-bit", {"trim", "0", "2"}, {"-r", "44100", "-c", "2", "-b", "16"}, "silent"},
      {"silence, float", {"trim", "0", "2"}, {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"}, "silent"},
      {"300 ms of tone",
       {"synth", "0.3", "sine", "440", "gain", "-20"},
       {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"},
       "shorter than the 400 ms gating block"},
  };
  for (const Case& c : cases) {
    const std::string in = h.Path("in.wav");
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.push_back(in);
    args.insert(args.end(), c.make.begin(), c.make.end());
    Sox(h, args);
    ASSERT_EQ(h.Run({in, h.Path("plain.wav")}).exitCode, 0) << c.what;
    const ToolRun run = h.Run({"--loudness", "-14", in, h.Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("note: " + in + ": " + c.note), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("no gain applied"), std::string::npos) << c.what << ": " << run.err;
    ExpectSameAudio(CliHarness::ReadAudio(h.Path("out.wav")), CliHarness::ReadAudio(h.Path("plain.wav")), c.what);
  }
}

TEST(VeltraneCliLoudness, MeasureReportsInputAndOutputInTextAndJson) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  Tone(h, in, -23, 10);
  const std::string out = h.Path("out.wav");
  const ToolRun run = h.Run({"--measure", "--set", "limit=6dB", "--report", "-", in, out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Reading input = Block(run.err, "input " + in);
  const Reading output = Block(run.err, "output " + out);
  // One decimal of a reading within 0.05 LU of the exact value.
  EXPECT_NEAR(input.integrated, -23.0, 0.1 + 0.001);
  const Reading peer = Ffmpeg(h, out);
  EXPECT_NEAR(output.integrated, peer.integrated, 0.1 + 2 * kPeerRounding);
  EXPECT_NEAR(output.truePeak, peer.truePeak, 0.2);
  EXPECT_NEAR(output.samplePeak, peer.samplePeak, 0.1);
  // The summary line carries the output's figures, and the JSON the same.
  EXPECT_NEAR(After(run.err, "), peak L"), output.samplePeak, 0.051) << run.err;
  EXPECT_NEAR(After(run.err, ", integrated"), output.integrated, 0.051) << run.err;
  const size_t inJson = run.out.find("\"input_loudness\"");
  const size_t outJson = run.out.find("\"output_loudness\"");
  ASSERT_NE(inJson, std::string::npos) << run.out;
  ASSERT_NE(outJson, std::string::npos) << run.out;
  EXPECT_NEAR(After(run.out, "\"integrated_lufs\":", inJson), input.integrated, 0.051);
  EXPECT_NEAR(After(run.out, "\"integrated_lufs\":", outJson), output.integrated, 0.051);
  EXPECT_NEAR(After(run.out, "\"true_peak_dbtp\":", outJson), output.truePeak, 0.051);
  EXPECT_NEAR(After(run.out, "\"range_lu\":", outJson), output.range, 0.051);

  // --measure INPUT alone, from a pipe: the input's block on standard output.
  RunOptions pipe;
  pipe.pipeStdin = true;
  pipe.stdinData = CliHarness::ReadText(in);
  const ToolRun piped = h.Run({"--measure", "-"}, pipe);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_NEAR(Block(piped.out, "input standard input").integrated, input.integrated, 0.001) << piped.out;
  // Silence has no loudness: "-inf" in the text, null in the JSON.
  Sox(h, {"-n", "-r", "48000", "-c", "2", "-b", "16", h.Path("silence.wav"), "trim", "0", "1"});
  const ToolRun silent = h.Run({"--measure", "--report", "json", h.Path("silence.wav")});
  ASSERT_EQ(silent.exitCode, 0) << silent.err;
  EXPECT_NE(silent.err.find("integrated    -inf LUFS"), std::string::npos) << silent.err;
  EXPECT_NE(silent.out.find("\"integrated_lufs\": null"), std::string::npos) << silent.out;
}

// The sanitizers' shadow memory would swamp the tool's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A loudness target holds the whole output on disk, not in memory: ten
// minutes need what one minute needs. (8 kHz mono keeps the files small; the
// tool's buffers are sized in frames, so the rate changes nothing here. The
// thread count is fixed: by default a long file gets more threads, each with
// an engine of its own.)
TEST(VeltraneCliLoudness, MemoryStaysTheSameForTenMinutes) {
  if (kSanitized) GTEST_SKIP() << "memory is measured without a sanitizer";
  CliHarness h;
  long peakKb[2] = {0, 0};
  const int minutes[2] = {1, 10};
  for (int i = 0; i < 2; ++i) {
    const std::string in = h.Path("long.wav");
    Noise(h, in, {"-r", "8000", "-c", "1", "-b", "16"}, -30, 60.0 * minutes[i]);
    const ToolRun run = h.RunProgram("/usr/bin/time", {"-f", "max-rss-kb %M", VELTRANE_CLI_PATH, "--loudness", "-20",
                                                       "--threads", "3", "--measure", in, h.Path("long-out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(After(run.err, "integrated", run.err.find("output ")), -20.0, 0.1) << run.err;
    peakKb[i] = static_cast<long>(After(run.err, "max-rss-kb"));
  }
  EXPECT_LT(peakKb[1], 64 * 1024) << "ten minutes";
  EXPECT_LT(peakKb[1] - peakKb[0], 2 * 1024) << "one minute: " << peakKb[0] << " KB, ten: " << peakKb[1] << " KB";
}

// Nothing on the processing path allocates: the effect, the meters, the
// temporary float file and the gain pass each allocate what they need
// before the first block, so a file ten times as long makes as many
// allocations (counted by a malloc preloaded into the tool). A few may
// differ with the length of a message.
TEST(VeltraneCliLoudness, ProcessingAllocatesNothingPerBlock) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers bring their own allocator";
  CliHarness h;
  struct Case {
    const char* what;
    std::vector<std::string> options;  // before INPUT OUTPUT
    bool output;
  } cases[] = {
      {"a target on one thread", {"--loudness", "-20", "--measure", "--threads", "1"}, true},
      {"a target on three threads", {"--loudness", "-20", "--measure", "--threads", "3"}, true},
      {"--measure INPUT", {"--measure"}, false},
  };
  const std::vector<std::string> lengths = {"60", "600"};
  for (const std::string& seconds : lengths) {
    Noise(h, h.Path("in" + seconds + ".wav"), {"-r", "8000", "-c", "2", "-b", "16"}, -30, std::stod(seconds));
  }
  ASSERT_EQ(setenv("LD_PRELOAD", VELTRANE_ALLOCATION_COUNT_PATH, 1), 0);
  for (const Case& c : cases) {
    long counts[2] = {0, 0};
    for (size_t i = 0; i < lengths.size(); ++i) {
      std::vector<std::string> args = c.options;
      args.push_back(h.Path("in" + lengths[i] + ".wav"));
      // A new output each time: overwriting a file takes other steps.
      if (c.output) args.push_back(h.Path("out" + std::to_string(&c - cases) + "-" + lengths[i] + ".wav"));
      const ToolRun run = h.Run(args);
      EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
      const size_t at = run.err.find("allocations ");
      EXPECT_NE(at, std::string::npos) << c.what << ": " << run.err;
      if (at != std::string::npos) counts[i] = std::strtol(run.err.c_str() + at + 12, nullptr, 10);
    }
    EXPECT_GT(counts[0], 0) << c.what;
    EXPECT_LE(std::labs(counts[1] - counts[0]), 4)
        << c.what << ": " << counts[0] << " for 1 minute, " << counts[1] << " for 10";
  }
  unsetenv("LD_PRELOAD");
}

TEST(VeltraneCliLoudness, ProgressShowsBothPassesOnATerminal) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  Noise(h, in, {"-r", "44100", "-c", "2", "-b", "16"}, -30, 3);
  const ToolRun run = h.Run({"--loudness", "-14", in, h.Path("out.wav")}, 0, true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t first = run.err.find("100% pass 1 of 2: effect");
  const size_t second = run.err.find("100% pass 2 of 2: loudness gain");
  EXPECT_NE(first, std::string::npos) << run.err;
  EXPECT_NE(second, std::string::npos) << run.err;
  EXPECT_LT(first, second) << run.err;
}

TEST(VeltraneCliLoudness, BadLoudnessOptionsAreRefusedBeforeAnyWork) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  Tone(h, in, -23, 1);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--true-peak", "-1", in, h.Path("o.wav")}, "--true-peak: only with --loudness"},
      {{"--strict-loudness", in, h.Path("o.wav")}, "--strict-loudness: only with --loudness"},
      {{"--report", "json", in, h.Path("o.wav")}, "--report: only with --measure or --loudness"},
      {{"--loudness", "-14", in}, "expected INPUT and OUTPUT"},
      {{"--measure", "--loudness", "-14", in}, "--loudness: expected INPUT and OUTPUT"},
      {{"--loudness", "loud", in, h.Path("o.wav")}, "--loudness: bad level 'loud'"},
      {{"--loudness", "5", in, h.Path("o.wav")}, "--loudness: bad level '5'"},
      {{"--loudness", "-14", "--true-peak", "3", in, h.Path("o.wav")}, "--true-peak: bad level '3'"},
      {{"--loudness", "-14", "--report", "json", in, "-"}, "--report: standard output carries the audio"},
      {{"--measure=yes", in}, "--measure: takes no value"},
  };
  for (const Case& c : cases) {
    const ToolRun run = h.Run(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(CliHarness::Exists(h.Path("o.wav"))) << c.message;
  }
}

}  // namespace
}  // namespace test
}  // namespace veltrane
