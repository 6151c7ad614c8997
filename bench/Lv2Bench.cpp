// The plugin's cost against the engine's own, per frame, at the block sizes
// hosts use: 32-bit float stereo at 48000 Hz with every group on. The engine
// case drives Engine::ProcessBuffer with interleaved blocks; the plugin case
// runs the LV2 plugin through lilv on separate channel buffers, so it pays
// for reading the ports and for interleaving and splitting the channels. The
// two must stay within 5% of each other:
//
//   build/native/bench/Lv2Bench --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <vector>

#include "NsPerFrame.h"
#include "engine/Engine.h"
#include "engine/ParamUnits.h"
#include "lv2/PluginHost.h"
#include "support/Formats.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeconds = 10;

struct Setting {
  int32_t field;
  const char* symbol;
  float value;  // in the port's unit
};

// The same settings for both, given in user units.
const Setting kSettings[] = {{kBass, "bass", 60},
                             {kExcite, "excite", 50},
                             {kStereo, "stereo", 50},
                             {kEqLow, "eqLow", 3},
                             {kReverbFeedback, "reverbFeedback", 50},
                             {kReverbDiffusion, "reverbDiffusion", 50},
                             {kReverbMix, "reverbMix", 30},
                             {kLimit, "limit", 6}};

// Ten seconds of material, cycled, so no two calls see the same input.
const std::vector<float>& Interleaved() {
  static const std::vector<float> signal = test::TestSignal(kRate).FramesFloat(kRate * kSeconds, 2);
  return signal;
}

void BM_EngineFloatStereo(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const WaveFormat format = test::MakeFormat(32, 2, kRate);
  Engine engine;
  ParamBlock params = ParamBlock::Defaults();
  for (const Setting& s : kSettings) params[s.field] = UnitToNormalised(s.field, s.value);
  engine.SetParams(&params);
  engine.Open(&format, &format);
  engine.SkipLatencyDiscard();
  const std::vector<float>& input = Interleaved();
  std::vector<float> output(2 * block);
  size_t frame = 0;
  const size_t frames = input.size() / 2;
  for (auto _ : state) {
    uint32_t n = block, m = block;
    engine.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(input.data() + 2 * frame), &n,
                         reinterpret_cast<uint8_t*>(output.data()), &m);
    benchmark::DoNotOptimize(output.data());
    frame = frame + 2 * block <= frames ? frame + block : 0;
  }
  bench::ReportNsPerFrame(state, block);
}

void BM_PluginStereo(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  static test::PluginHost host(VELTRANE_LV2_BUNDLE);
  test::PluginInstance plugin(host, test::PluginHost::kStereoUri, kRate);
  if (!plugin.Ok()) {
    state.SkipWithError("the plugin did not instantiate");
    return;
  }
  for (const Setting& s : kSettings) plugin.Control(s.symbol) = s.value;
  const std::vector<float>& interleaved = Interleaved();
  const size_t frames = interleaved.size() / 2;
  std::vector<float> left(frames), right(frames);
  for (size_t f = 0; f < frames; ++f) {
    left[f] = interleaved[2 * f];
    right[f] = interleaved[2 * f + 1];
  }
  std::vector<float> outLeft(block), outRight(block);
  LilvInstance* instance = plugin.Raw();
  const uint32_t inL = plugin.PortIndex("inLeft"), inR = plugin.PortIndex("inRight");
  lilv_instance_connect_port(instance, plugin.PortIndex("outLeft"), outLeft.data());
  lilv_instance_connect_port(instance, plugin.PortIndex("outRight"), outRight.data());
  plugin.Activate();
  size_t frame = 0;
  for (auto _ : state) {
    lilv_instance_connect_port(instance, inL, left.data() + frame);
    lilv_instance_connect_port(instance, inR, right.data() + frame);
    lilv_instance_run(instance, block);
    benchmark::DoNotOptimize(outLeft.data());
    benchmark::DoNotOptimize(outRight.data());
    frame = frame + 2 * block <= frames ? frame + block : 0;
  }
  bench::ReportNsPerFrame(state, block);
}

BENCHMARK(BM_EngineFloatStereo)->ArgName("block")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_PluginStereo)->ArgName("block")->Arg(64)->Arg(256)->Arg(1024);

}  // namespace
}  // namespace veltrane
