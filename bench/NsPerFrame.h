#pragma once
// The stage benchmarks' figure: the time of one iteration divided by the
// frames it processed, in nanoseconds.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace veltrane {
namespace bench {

inline void ReportNsPerFrame(benchmark::State& state, int64_t framesPerIteration) {
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(framesPerIteration) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench
}  // namespace veltrane
