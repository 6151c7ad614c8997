#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "engine/ParamUnits.h"
#include "lv2/PortLayout.h"
#include "lv2/PortSettings.h"
#include "support/TestSignal.h"

// The bundle under the tools that ship with lilv and lv2file, and against
// the command-line tool: the same engine must give the same samples.
namespace veltrane {
namespace {

using test::Audio;
using test::CliHarness;
using test::CliSettings;
using test::ToolRun;
using Setting = test::PortSetting;

constexpr const char* kStereoUri = "urn:veltrane:enhancer:stereo";
constexpr const char* kMonoUri = "urn:veltrane:enhancer:mono";
constexpr int32_t kRate = 44100;

class Lv2Tools : public testing::Test {
 protected:
  void SetUp() override { test::OnlyTheBuildBundle(); }

  // Music, the channels made different so a channel swap would show, in a
  // 32-bit float WAV file.
  std::string WriteMusic(const std::string& name, int32_t channels, uint32_t frames) {
    test::TestSignal signal(kRate, 11);
    std::vector<double> samples;
    for (float s : signal.FramesFloat(frames, static_cast<uint32_t>(channels))) samples.push_back(s * 0.8);
    const std::string path = files_.Path(name);
    files_.WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, kRate, samples);
    return path;
  }

  static std::string Joined(const ToolRun& run) { return run.out + run.err; }

  CliHarness files_;
};

TEST_F(Lv2Tools, BundlePassesLv2Validate) {
  const std::string bundle = std::string(VELTRANE_LV2_DIR) + "/veltrane.lv2/";
  const ToolRun run = files_.RunProgram(VELTRANE_LV2_VALIDATE, {bundle + "manifest.ttl", bundle + "veltrane.ttl",
                                                                bundle + "presets.ttl", bundle + "veltrane-ui.ttl"});
  EXPECT_EQ(run.exitCode, 0) << Joined(run);
  EXPECT_NE(Joined(run).find("Found 0 errors"), std::string::npos) << Joined(run);
  EXPECT_EQ(Joined(run).find("warning"), std::string::npos) << Joined(run);
}

TEST_F(Lv2Tools, Lv2lsListsBothPluginsFromTheBuildAndFromAnInstall) {
  ToolRun run = files_.RunProgram(VELTRANE_LV2LS, {});
  ASSERT_EQ(run.exitCode, 0) << Joined(run);
  EXPECT_EQ(run.out, std::string(kMonoUri) + "\n" + kStereoUri + "\n");
  EXPECT_EQ(run.err, "");

  // cmake --install puts the bundle under lib/lv2, where hosts look.
  const std::string prefix = files_.Path("prefix");
  run = files_.RunProgram(VELTRANE_CMAKE, {"--install", VELTRANE_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(run.exitCode, 0) << Joined(run);
  for (const char* name :
       {"veltrane.so", "veltrane_ui.so", "manifest.ttl", "veltrane.ttl", "presets.ttl", "veltrane-ui.ttl"}) {
    EXPECT_TRUE(CliHarness::Exists(prefix + "/lib/lv2/veltrane.lv2/" + name)) << name;
  }
  setenv("LV2_PATH", (prefix + "/lib/lv2").c_str(), 1);
  run = files_.RunProgram(VELTRANE_LV2LS, {});
  EXPECT_EQ(run.out, std::string(kMonoUri) + "\n" + kStereoUri + "\n") << Joined(run);
}

// lv2apply runs the plugin one frame per run and keeps the chain's delay in
// its output; the command-line tool gives the time-aligned stream. With the
// same settings, the plugin's output from the reported latency on is the
// tool's output, bit for bit, for every combination of the delaying groups.
TEST_F(Lv2Tools, Lv2applyGivesTheCliOutputShiftedByTheLatency) {
  const std::vector<Setting> levels = {
      {"bass", 60},           {"excite", 25},          {"eqLow", 6},      {"eqHigh", -4},
      {"reverbFeedback", 40}, {"reverbDiffusion", 55}, {"reverbMix", 20}, {"limit", 5}};
  const struct {
    const char* uri;
    std::vector<Setting> extra;
    uint32_t latency;
  } cases[] = {
      {kStereoUri, {{"stereo", 35}, {"volumeLeft", -3}, {"volumeRight", 2}}, 1536},
      {kStereoUri, {{"stereo", 35}, {"eqOn", 0}}, 512},
      {kStereoUri, {{"limitOn", 0}, {"volumeRight", -6.5f}}, 1024},
      {kStereoUri, {{"reverbOn", 0}, {"stereoOn", 0}, {"eqOn", 0}, {"limitOn", 0}}, 0},
      {kStereoUri, {{"enabled", 0}}, 0},
      {kMonoUri, {{"volume", -3}}, 1536},
      {kMonoUri, {{"eqOn", 0}, {"volume", 4}}, 512},
  };
  const uint32_t frames = 3 * kRate;
  const std::string stereoIn = WriteMusic("stereo.wav", 2, frames);
  const std::string monoIn = WriteMusic("mono.wav", 1, frames);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uri << ", case " << index);
    const bool stereo = c.uri == kStereoUri;
    const PortLayout& layout = stereo ? PortLayout::Stereo() : PortLayout::Mono();
    std::vector<Setting> settings;
    for (const Setting& s : levels) settings.push_back(s);
    for (const Setting& s : c.extra) settings.push_back(s);

    const std::string in = stereo ? stereoIn : monoIn;
    const std::string pluginOut = files_.Path("plugin" + std::to_string(index) + ".wav");
    const std::string cliOut = files_.Path("cli" + std::to_string(index) + ".wav");
    std::vector<std::string> args = {"-i", in, "-o", pluginOut};
    for (const Setting& s : settings) {
      args.insert(args.end(), {"-c", s.symbol, std::to_string(s.value)});
    }
    args.push_back(c.uri);
    ToolRun run = files_.RunProgram(VELTRANE_LV2APPLY, args);
    ASSERT_EQ(run.exitCode, 0) << Joined(run);
    std::vector<std::string> cliArgs = CliSettings(layout, settings);
    cliArgs.insert(cliArgs.end(), {in, cliOut});
    run = files_.Run(cliArgs);
    ASSERT_EQ(run.exitCode, 0) << Joined(run);

    const Audio plugin = CliHarness::ReadAudio(pluginOut);
    const Audio cli = CliHarness::ReadAudio(cliOut);
    const Audio input = CliHarness::ReadAudio(in);
    const size_t channels = stereo ? 2 : 1;
    ASSERT_EQ(plugin.floats.size(), frames * channels);
    ASSERT_EQ(cli.floats.size(), frames * channels);
    test::ExpectTheToolsOutputShifted(c.uri, plugin.floats, cli.floats, c.latency, channels);
    const bool bypass = c.extra.size() == 1 && std::string(c.extra[0].symbol) == "enabled";
    test::ExpectTheInputOnlyWhenBypassed(plugin.floats, input.floats, bypass);
    ++index;
  }
}

// lv2file runs the plugin in blocks of the size asked for; whatever the size
// (one frame, a typical buffer, more than the engine's block), the output is
// the same, and it is lv2apply's (which runs one frame at a time).
TEST_F(Lv2Tools, Lv2fileGivesTheSameOutputForEveryBlockSize) {
  const std::string in = WriteMusic("in.wav", 2, 2 * kRate);
  const std::vector<std::string> controls = {"-p", "bass:45",           "-p", "excite:30", "-p", "reverbMix:25",
                                             "-p", "reverbFeedback:50", "-p", "stereo:40", "-p", "limit:8"};
  std::vector<float> first;
  for (const char* block : {"1", "64", "4097"}) {
    SCOPED_TRACE(testing::Message() << "block size " << block);
    const std::string out = files_.Path(std::string("block") + block + ".wav");
    std::vector<std::string> args = {"-i", in, "-o", out, "-b", block};
    args.insert(args.end(), controls.begin(), controls.end());
    args.push_back(kStereoUri);
    const ToolRun run = files_.RunProgram(VELTRANE_LV2FILE, args);
    ASSERT_EQ(run.exitCode, 0) << Joined(run);
    const Audio audio = CliHarness::ReadAudio(out);
    ASSERT_EQ(audio.floats.size(), 2u * 2 * kRate);
    if (first.empty()) {
      first = audio.floats;
    } else {
      EXPECT_TRUE(audio.floats == first);
    }
  }
  const std::string applied = files_.Path("lv2apply.wav");
  const ToolRun run = files_.RunProgram(
      VELTRANE_LV2APPLY, {"-i", in,   "-o",        applied, "-c",      "bass",           "45", "-c", "excite",
                          "30", "-c", "reverbMix", "25",    "-c",      "reverbFeedback", "50", "-c", "stereo",
                          "40", "-c", "limit",     "8",     kStereoUri});
  ASSERT_EQ(run.exitCode, 0) << Joined(run);
  EXPECT_TRUE(CliHarness::ReadAudio(applied).floats == first);
  EXPECT_NE(CliHarness::ReadAudio(in).floats, first);
}

}  // namespace
}  // namespace veltrane
