// Cost per frame of the bass exciter, the stereo widener and one EQ band on
// stereo audio at 44.1 kHz in the engine's 512-frame blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/NsPerFrame.h"
#include "stages/BassExciter.h"
#include "stages/EqBand.h"
#include "stages/StereoWidener.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int16_t kChannels = 2;
constexpr int32_t kFrames = 512;

std::vector<float> TestBlock() {
  std::vector<float> block(static_cast<size_t>(kFrames * kChannels));
  uint32_t state = 12345u;
  for (float& v : block) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<double>(state >> 8) / (1u << 24) * 1.6 - 0.8);
  }
  return block;
}

template <class Stage>
void RunStage(benchmark::State& state, Stage& stage) {
  const std::vector<float> in = TestBlock();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    stage.Process(in.data(), out.data(), kChannels, kFrames);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the output as read, so the stage's writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  // A stereo pair counts as one frame: 5120 ns per call is reported as 10 ns.
  veltrane::bench::ReportNsPerFrame(state, kFrames);
}

void BM_BassExciter(benchmark::State& state) {
  veltrane::BassExciter stage(kRate, 4, kChannels);
  stage.SetDrive(0.6f);
  RunStage(state, stage);
}

void BM_StereoWidener(benchmark::State& state) {
  veltrane::StereoWidener stage(kRate, 4, kChannels);
  stage.SetWidth(0.7f);
  RunStage(state, stage);
}

// Construction and settings come before RunStage, so only Process is timed.
void BM_EqBand(benchmark::State& state) {
  veltrane::EqBand stage(kRate, 4, kChannels);
  stage.SetGain(6.0f);
  stage.SetFrequency(400.0f);
  stage.SetQ(1.0f);
  RunStage(state, stage);
}

}  // namespace

BENCHMARK(BM_BassExciter);
BENCHMARK(BM_StereoWidener);
BENCHMARK(BM_EqBand);
