#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "engine/ParamUnits.h"
#include "lv2/PluginHost.h"
#include "lv2/PortLayout.h"
#include "lv2/PortSettings.h"
#include "support/TestSignal.h"

// The bundle under GStreamer's LV2 element, run by gst-launch-1.0 exactly as
// a person types a pipeline: the element must take the plugin's audio
// channels (two or one) and every control as a property, and give the
// command-line tool's samples from the reported latency on.
namespace veltrane {
namespace {

using test::Audio;
using test::CliHarness;
using test::CliSettings;
using test::PluginHost;
using test::PluginInstance;
using test::PortOf;
using Setting = test::PortSetting;
using test::ToolRun;

constexpr int32_t kRate = 44100;

bool IsSwitch(const PortInfo& port) {
  return port.role == PortRole::Enabled ||
         (port.role == PortRole::Control && kParamUnits[port.field].unit == ParamUnit::Switch);
}

// The element's name: GStreamer turns the URI's colons into dashes.
std::string ElementName(const char* uri) {
  std::string name = uri;
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  return name;
}

class Lv2Gstreamer : public testing::Test {
 protected:
  void SetUp() override {
    // Only the build's bundle, and a registry of this test's own: the
    // element list GStreamer caches must come from this bundle, not from an
    // earlier build or an installed copy.
    test::OnlyTheBuildBundle();
    setenv("GST_REGISTRY", files_.Path("registry.bin").c_str(), 1);
  }

  std::string WriteFloatWav(const std::string& name, int32_t channels, const std::vector<float>& samples) {
    const std::string path = files_.Path(name);
    files_.WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, kRate,
                      std::vector<double>(samples.begin(), samples.end()));
    return path;
  }

  // filesrc ! wavparse ! audioconvert ! PLUGIN props ! audioconvert ! wavenc ! filesink
  ToolRun Launch(const char* uri, const std::vector<Setting>& settings, const std::string& in,
                 const std::string& out) const {
    const PortLayout& layout = uri == std::string(PluginHost::kStereoUri) ? PortLayout::Stereo() : PortLayout::Mono();
    std::vector<std::string> args = {"-q",           "filesrc", "location=" + in, "!", "wavparse", "!",
                                     "audioconvert", "!",       ElementName(uri)};
    for (const Setting& s : settings) {
      char text[96];
      if (IsSwitch(PortOf(layout, s.symbol))) {
        std::snprintf(text, sizeof text, "%s=%s", s.symbol, s.value > 0.0f ? "true" : "false");
      } else {
        std::snprintf(text, sizeof text, "%s=%.9g", s.symbol, static_cast<double>(s.value));
      }
      args.push_back(text);
    }
    args.insert(args.end(), {"!", "audioconvert", "!", "wavenc", "!", "filesink", "location=" + out});
    return files_.RunProgram(VELTRANE_GST_LAUNCH, args);
  }

  static std::string Joined(const ToolRun& run) { return run.out + run.err; }

  CliHarness files_;
};

// What the plugin reports on its latency port for these settings, in a lilv
// host: every port the list does not name is left where GStreamer leaves it
// (switches off, levels at their defaults).
uint32_t ReportedLatency(const char* uri, const std::vector<Setting>& settings) {
  PluginHost host(VELTRANE_LV2_BUNDLE);
  PluginInstance plugin(host, uri, kRate);
  EXPECT_TRUE(plugin.Ok());
  if (!plugin.Ok()) return 0;
  const PortLayout& layout = plugin.Channels() == 2 ? PortLayout::Stereo() : PortLayout::Mono();
  for (uint32_t i = 0; i < layout.Count(); ++i) {
    if (IsSwitch(layout.Port(i))) plugin.Control(layout.Port(i).symbol) = 0.0f;
  }
  for (const Setting& s : settings) plugin.Control(s.symbol) = s.value;
  plugin.Activate();
  plugin.Run(64);
  const float latency = plugin.Control("latency");
  plugin.Deactivate();
  return static_cast<uint32_t>(latency);
}

// The demo setting in the ports' units: bass 60 %, excite 50 %, stereo 50 %,
// reverb feedback 40 %, diffusion 60 %, mix 25 %, limit 4 dB.
const std::vector<Setting> kDemoLevels = {
    {"bass", 60}, {"excite", 50}, {"reverbFeedback", 40}, {"reverbDiffusion", 60}, {"reverbMix", 25}, {"limit", 4}};

std::vector<Setting> With(std::vector<Setting> a, const std::vector<Setting>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With the demo setting and the switches set, the element's output from the
// reported latency on is the tool's output, bit for bit on float; the same
// levels without the switches set are bypassed (GStreamer leaves a toggle
// false unless it is set), which is why the README's pipeline sets them.
TEST_F(Lv2Gstreamer, PipelineGivesTheCliOutputShiftedByTheReportedLatency) {
  const struct {
    const char* uri;
    std::vector<Setting> settings;
    uint32_t expectedLatency;
  } cases[] = {
      {PluginHost::kStereoUri,
       With(kDemoLevels,
            {{"stereo", 50}, {"enabled", 1}, {"eqOn", 1}, {"reverbOn", 1}, {"stereoOn", 1}, {"limitOn", 1}}),
       1536},
      {PluginHost::kStereoUri,
       With(kDemoLevels,
            {{"stereo", 50}, {"enabled", 1}, {"eqOn", 1}, {"reverbOn", 1}, {"stereoOn", 1}, {"volumeRight", -3}}),
       1024},
      {PluginHost::kMonoUri,
       With(kDemoLevels, {{"enabled", 1}, {"eqOn", 1}, {"reverbOn", 1}, {"limitOn", 1}, {"volume", 2}}), 1536},
      {PluginHost::kStereoUri, With(kDemoLevels, {{"stereo", 50}}), 0},
  };
  const uint32_t frames = 3 * kRate;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uri << ", case " << index);
    const bool stereo = c.uri == std::string(PluginHost::kStereoUri);
    const PortLayout& layout = stereo ? PortLayout::Stereo() : PortLayout::Mono();
    const uint32_t channels = stereo ? 2 : 1;
    std::vector<float> music = test::TestSignal(kRate, 11).FramesFloat(frames, channels);
    for (float& s : music) s *= 0.8f;
    const std::string in = WriteFloatWav("in" + std::to_string(index) + ".wav", static_cast<int32_t>(channels), music);
    const std::string gstOut = files_.Path("gst" + std::to_string(index) + ".wav");
    const std::string cliOut = files_.Path("cli" + std::to_string(index) + ".wav");

    ToolRun run = Launch(c.uri, c.settings, in, gstOut);
    ASSERT_EQ(run.exitCode, 0) << Joined(run);
    const uint32_t latency = ReportedLatency(c.uri, c.settings);
    EXPECT_EQ(latency, c.expectedLatency);

    // The tool's defaults have every switch on: name them all, as set.
    std::vector<Setting> cliSettings = c.settings;
    for (uint32_t i = 0; i < layout.Count(); ++i) {
      const PortInfo& port = layout.Port(i);
      if (!IsSwitch(port)) continue;
      bool named = false;
      for (const Setting& s : c.settings) named = named || std::string(s.symbol) == port.symbol;
      if (!named) cliSettings.push_back({port.symbol, 0.0f});
    }
    std::vector<std::string> cliArgs = CliSettings(layout, cliSettings);
    cliArgs.insert(cliArgs.end(), {in, cliOut});
    run = files_.Run(cliArgs);
    ASSERT_EQ(run.exitCode, 0) << Joined(run);

    const Audio gst = CliHarness::ReadAudio(gstOut);
    const Audio cli = CliHarness::ReadAudio(cliOut);
    const Audio input = CliHarness::ReadAudio(in);
    EXPECT_EQ(gst.info.channels, static_cast<int>(channels));
    ASSERT_EQ(gst.floats.size(), size_t{frames} * channels);
    ASSERT_EQ(cli.floats.size(), size_t{frames} * channels);
    test::ExpectTheToolsOutputShifted(c.uri, gst.floats, cli.floats, latency, channels);
    // Without a latency, bypassed: GStreamer leaves the switches off.
    test::ExpectTheInputOnlyWhenBypassed(gst.floats, input.floats, latency == 0);
    ++index;
  }
}

// The EQ band at 400 Hz through the element: a 400 Hz tone comes out louder
// or softer by the band's gain, against the same pipeline at 0 dB.
TEST_F(Lv2Gstreamer, EqLowMovesA400HzToneByItsGain) {
  const uint32_t frames = 2 * kRate;
  std::vector<float> tone(size_t{frames} * 2);
  const double pi = std::acos(-1.0);
  for (uint32_t f = 0; f < frames; ++f) {
    const float s = static_cast<float>(0.25 * std::sin(2.0 * pi * 400.0 * f / kRate));
    tone[2 * f] = s;
    tone[2 * f + 1] = s;
  }
  const std::string in = WriteFloatWav("tone.wav", 2, tone);
  // Steady state: the last second, well past the delay and the band's onset.
  auto level = [&](float eqLow) {
    const std::string out = files_.Path("eq" + std::to_string(static_cast<int>(eqLow)) + ".wav");
    const ToolRun run = Launch(PluginHost::kStereoUri, {{"enabled", 1}, {"eqOn", 1}, {"eqLow", eqLow}}, in, out);
    EXPECT_EQ(run.exitCode, 0) << Joined(run);
    const Audio audio = CliHarness::ReadAudio(out);
    EXPECT_EQ(audio.floats.size(), tone.size());
    if (audio.floats.size() != tone.size()) return 0.0;
    double sum = 0.0;
    const size_t start = size_t{kRate} * 2;
    for (size_t k = start; k < audio.floats.size(); ++k) sum += double{audio.floats[k]} * audio.floats[k];
    return 10.0 * std::log10(sum / static_cast<double>(audio.floats.size() - start));
  };
  const double flat = level(0.0f);
  // At 0 dB the band passes the tone at its level (0.25 peak: -15.05 dB RMS).
  EXPECT_NEAR(flat, 20.0 * std::log10(0.25 / std::sqrt(2.0)), 0.05);
  for (float gain : {10.0f, -10.0f, 4.0f}) {
    SCOPED_TRACE(testing::Message() << "eqLow " << gain << " dB");
    const double moved = level(gain) - flat;
    std::printf("eqLow %+.0f dB: the 400 Hz tone moves %+.3f dB\n", static_cast<double>(gain), moved);
    EXPECT_NEAR(moved, gain, 0.05);
  }
}

}  // namespace
}  // namespace veltrane
