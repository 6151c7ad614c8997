// The plugin's cost against the engine's own, per frame, at the block sizes
// hosts use: 32-bit float stereo at 48000 Hz with every group on. The engine
// case drives Engine::ProcessBuffer with interleaved blocks; the plugin case
// runs the LV2 plugin through lilv on separate channel buffers, so it pays
// for reading the ports and for interleaving and splitting the channels. The
// two must stay within 5% of each other. On a shared machine the load
// changes faster than one case runs, so BM_PluginAgainstEngine times the two
// in alternation, 16 calls of each in turn, and reports both and their
// ratio (plugin_over_engine) from the same stretch of time:
//
//   build/native/bench/Lv2Bench --benchmark_filter=Against --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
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

// The same settings for both, given in user units.
const test::ControlSetting kSettings[] = {{kBass, "bass", 60},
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

// The engine as a host that interleaves its own audio would drive it.
class EngineRunner {
 public:
  explicit EngineRunner(uint32_t block) : block_(block), output_(2 * block) {
    const ParamBlock params = test::EngineParams(kSettings);
    engine_.SetParams(&params);
    engine_.Open(&format_, &format_);
    engine_.SkipLatencyDiscard();
  }
  void Call() {
    const std::vector<float>& input = Interleaved();
    uint32_t n = block_, m = block_;
    engine_.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(input.data() + 2 * frame_), &n,
                          reinterpret_cast<uint8_t*>(output_.data()), &m);
    benchmark::DoNotOptimize(output_.data());
    frame_ = frame_ + 2 * block_ <= input.size() / 2 ? frame_ + block_ : 0;
  }

 private:
  uint32_t block_;
  const WaveFormat format_ = test::MakeFormat(32, 2, kRate);
  Engine engine_;
  std::vector<float> output_;
  size_t frame_ = 0;
};

// The plugin through lilv on separate channel buffers, the input ports
// moved along the material before every run. With `silent`, the material
// is digital silence, after two seconds of music run once at the start: a
// silent tail that goes on for as long as the benchmark does.
class PluginRunner {
 public:
  explicit PluginRunner(uint32_t block, bool silent = false)
      : block_(block), plugin_(Host(), test::PluginHost::kStereoUri, kRate), outLeft_(block), outRight_(block) {
    if (!plugin_.Ok()) return;
    test::SetControls(plugin_, kSettings);
    const std::vector<float>& interleaved = Interleaved();
    const size_t frames = interleaved.size() / 2;
    left_.resize(frames);
    right_.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
      left_[f] = silent ? 0.0f : interleaved[2 * f];
      right_[f] = silent ? 0.0f : interleaved[2 * f + 1];
    }
    if (silent) {
      std::vector<float> musicLeft(block), musicRight(block);
      lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("outLeft"), outLeft_.data());
      lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("outRight"), outRight_.data());
      plugin_.Activate();
      activated_ = true;
      for (size_t f = 0; f + block <= 2 * size_t{kRate}; f += block) {
        for (uint32_t i = 0; i < block; ++i) {
          musicLeft[i] = interleaved[2 * (f + i)];
          musicRight[i] = interleaved[2 * (f + i) + 1];
        }
        lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("inLeft"), musicLeft.data());
        lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("inRight"), musicRight.data());
        lilv_instance_run(plugin_.Raw(), block);
      }
    }
    inLeft_ = plugin_.PortIndex("inLeft");
    inRight_ = plugin_.PortIndex("inRight");
    if (!activated_) {
      lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("outLeft"), outLeft_.data());
      lilv_instance_connect_port(plugin_.Raw(), plugin_.PortIndex("outRight"), outRight_.data());
      plugin_.Activate();
    }
  }
  bool Ok() const { return plugin_.Ok(); }
  void Call() {
    LilvInstance* instance = plugin_.Raw();
    lilv_instance_connect_port(instance, inLeft_, left_.data() + frame_);
    lilv_instance_connect_port(instance, inRight_, right_.data() + frame_);
    lilv_instance_run(instance, block_);
    benchmark::DoNotOptimize(outLeft_.data());
    benchmark::DoNotOptimize(outRight_.data());
    frame_ = frame_ + 2 * block_ <= left_.size() ? frame_ + block_ : 0;
  }

 private:
  static test::PluginHost& Host() {
    static test::PluginHost host(VELTRANE_LV2_BUNDLE);
    return host;
  }

  uint32_t block_;
  test::PluginInstance plugin_;
  std::vector<float> left_, right_, outLeft_, outRight_;
  uint32_t inLeft_ = 0, inRight_ = 0;
  size_t frame_ = 0;
  bool activated_ = false;
};

void BM_EngineFloatStereo(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  EngineRunner engine(block);
  for (auto _ : state) engine.Call();
  bench::ReportNsPerFrame(state, block);
}

void BM_PluginStereo(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  PluginRunner plugin(block);
  if (!plugin.Ok()) {
    state.SkipWithError("the plugin did not instantiate");
    return;
  }
  for (auto _ : state) plugin.Call();
  bench::ReportNsPerFrame(state, block);
}

void BM_PluginAgainstEngine(benchmark::State& state) {
  constexpr int kBatch = 16;
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  EngineRunner engine(block);
  PluginRunner plugin(block);
  if (!plugin.Ok()) {
    state.SkipWithError("the plugin did not instantiate");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double engineNs = 0.0;
  double pluginNs = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) engine.Call();
    const Clock::time_point t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) plugin.Call();
    const Clock::time_point t2 = Clock::now();
    engineNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    pluginNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double frames = static_cast<double>(state.iterations()) * kBatch * block;
  state.counters["engine_ns_per_frame"] = engineNs / frames;
  state.counters["plugin_ns_per_frame"] = pluginNs / frames;
  state.counters["plugin_over_engine"] = pluginNs / engineNs;
}

// The plugin on a silent tail against the same plugin on music, timed in
// alternation as above: the silence must cost no more than the music (with
// flush-to-zero in the run, the tail's decaying state costs nothing extra
// even on processors that are slow with subnormal numbers).
//
//   build/native/bench/Lv2Bench --benchmark_filter=SilentTail --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
void BM_PluginSilentTailAgainstMusic(benchmark::State& state) {
  constexpr int kBatch = 16;
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  PluginRunner music(block);
  PluginRunner silence(block, true);
  if (!music.Ok() || !silence.Ok()) {
    state.SkipWithError("the plugin did not instantiate");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double musicNs = 0.0;
  double silenceNs = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) music.Call();
    const Clock::time_point t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) silence.Call();
    const Clock::time_point t2 = Clock::now();
    musicNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    silenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double frames = static_cast<double>(state.iterations()) * kBatch * block;
  state.counters["music_ns_per_frame"] = musicNs / frames;
  state.counters["silence_ns_per_frame"] = silenceNs / frames;
  state.counters["silence_over_music"] = silenceNs / musicNs;
}

BENCHMARK(BM_EngineFloatStereo)->ArgName("block")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_PluginStereo)->ArgName("block")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_PluginAgainstEngine)->ArgName("block")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_PluginSilentTailAgainstMusic)->ArgName("block")->Arg(512);

}  // namespace
}  // namespace veltrane
