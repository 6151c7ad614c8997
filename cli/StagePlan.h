#pragma once
// StagePlan: how to spread one stream's chain over threads. Measure times
// every chain step, the input conversion and the output finishing on a
// scratch engine opened with the stream's format and settings (a fraction of
// a second of generated audio, the best of a few rounds, so a busy moment
// does not skew it). Groups then cuts the steps into contiguous groups for a
// thread count so that the costliest thread, which sets the pace, costs as
// little as possible; the first thread also converts the input, the last
// one finishes the output. DefaultThreads is the fewest threads that get
// within a few per cent of the best pace the cores allow. The host's reading
// and writing count too: the first and last threads do them.
#include <cstdint>
#include <vector>

#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"

namespace veltrane {

class StagePlan {
 public:
  // One thread per step of the chain plus one before and one after: more
  // has nothing to do.
  static int32_t MaxThreads() { return Engine::StepCount() + 2; }

  // Costs, in seconds per block, in the order the work is done: one per
  // step of the chain.
  struct Costs {
    double input = 0.0;
    std::vector<double> steps;
    double output = 0.0;
  };

  // `ioSecondsPerFrame`: what reading a frame of the stream costs the host
  // (a decoder's work, a copy from the file), which the first thread does
  // before the conversion; writing is taken to cost the last thread as much.
  static StagePlan Measure(const WaveFormat& format, const ParamBlock& params, double ioSecondsPerFrame = 0.0);
  explicit StagePlan(const Costs& costs) : costs_(costs) {}

  const Costs& StepCosts() const { return costs_; }
  // threads + 1 ascending step indices from 0 to the number of steps.
  std::vector<int32_t> Groups(int32_t threads) const;
  // The cost of the busiest thread with those groups.
  double Pace(const std::vector<int32_t>& groups) const;
  int32_t DefaultThreads(int32_t cores) const;

  // The processors this process may run on.
  static int32_t AvailableCores();

 private:
  Costs costs_;
};

}  // namespace veltrane
