// Cost per frame of the high-band exciter, the limiter and the reverberator:
// stereo at 44100 Hz in 512-frame blocks, the way the engine calls them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/NsPerFrame.h"
#include "stages/ExciterStage.h"
#include "stages/LimiterStage.h"
#include "stages/ReverbStage.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int16_t kChannels = 2;
constexpr int32_t kFrames = 512;

// A loud two-tone signal with some noise, so the limiter and the normaliser
// keep changing their gains.
std::vector<float> TestBlock(int32_t block) {
  // The seed depends only on the block number, so blocks carry different noise but every run
  // measures the same input.
  std::vector<float> v(kFrames * kChannels);
  uint32_t state = 1u + static_cast<uint32_t>(block);
  for (int32_t f = 0; f < kFrames; ++f) {
    // Time runs on from block to block: frame 0 of block 1 is at 512/44100 s, so the tones have no
    // jump between neighbouring blocks.
    const double t = static_cast<double>(block * kFrames + f) / kRate;
    for (int32_t c = 0; c < kChannels; ++c) {
      state = state * 1664525u + 1013904223u;
      // The shift keeps the top 24 bits, 0 to 16777215; dividing by 2^23 and subtracting 1 gives
      // -1 up to just below 1.
      const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
      // The amplitudes add up to 1.2, so peaks can pass full scale. The second channel's high tone
      // is 5007 Hz, which keeps the channels from being equal.
      v[f * kChannels + c] =
          static_cast<float>(0.6 * std::sin(2 * 3.141592653589793 * 220.0 * t) +
                             0.5 * std::sin(2 * 3.141592653589793 * (5000.0 + c * 7.0) * t) + 0.1 * noise);
    }
  }
  return v;
}

template <class Stage>
void RunStage(benchmark::State& state, Stage& stage) {
  // All input is made before the timed loop, so the cost of the sines and noise stays out of the
  // result. The stage is not reset between iterations and carries its state from block to block.
  constexpr int32_t kBlocks = 16;
  std::vector<std::vector<float>> in;
  for (int32_t b = 0; b < kBlocks; ++b) in.push_back(TestBlock(b));
  std::vector<float> out(kFrames * kChannels);
  int32_t b = 0;
  for (auto _ : state) {
    stage.Process(in[b].data(), out.data(), kChannels, kFrames);
    // These two calls make the compiler treat the output as used, so it cannot drop the work whose
    // result nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  veltrane::bench::ReportNsPerFrame(state, kFrames);
}

void BM_ExciterStage(benchmark::State& state) {
  veltrane::ExciterStage stage(kRate, 2, kChannels);
  stage.SetExcite(0.7f);
  RunStage(state, stage);
}

void BM_LimiterStage(benchmark::State& state) {
  veltrane::LimiterStage stage(kRate, 2, kChannels);
  stage.SetThreshold(0.3f);
  RunStage(state, stage);
}

void BM_ReverbStage(benchmark::State& state) {
  auto stage = std::make_unique<veltrane::ReverbStage>(kRate, 2, kChannels);
  stage->SetFeedback(0.7f);
  stage->SetDiffusion(0.4f);
  stage->SetMix(0.3f);
  stage->Reset();
  RunStage(state, *stage);
}

}  // namespace

BENCHMARK(BM_ExciterStage);
BENCHMARK(BM_LimiterStage);
BENCHMARK(BM_ReverbStage);
