/*
 * Times each step of the engine's chain on synthetic audio and uses the costs to choose how many
 * threads to run and where to cut the chain between them. Measure runs one engine block by block
 * and stores average seconds per block for input, each step and output. Pace turns a cut into the
 * cost of its slowest thread, Groups searches for the cut with the lowest pace, and DefaultThreads
 * compares those paces across thread counts. AvailableCores supplies a core count independently of
 * the measurements.
 */
#include "cli/StagePlan.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace veltrane {

namespace {

constexpr int32_t kBlocksPerRound = 24;
constexpr int32_t kRounds = 3;
// A thread more must speed the pace up by more than this to be worth it.
constexpr double kWorthwhile = 1.08;

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Full-scale-ish noise from a fixed generator: every stage works on it as on
// music, and the costs do not depend on the file at hand.
void FillNoise(std::vector<uint8_t>& bytes, const WaveFormat& format, uint32_t& state) {
  const uint32_t samples = static_cast<uint32_t>(bytes.size()) / (format.bitsPerSample / 8);
  for (uint32_t i = 0; i < samples; ++i) {
    // The state is carried by reference, so successive blocks differ while each run repeats the
    // same sequence. The shift keeps 15 bits, giving -16384 to 16383: state 1 becomes 1015568748,
    // shifted 7748, so v is -8636.
    state = state * 1664525u + 1013904223u;
    const int32_t v = static_cast<int32_t>(state >> 17) - 16384;  // about -6 dBFS
    if (format.bitsPerSample == 16) {
      const int16_t s = static_cast<int16_t>(v);
      std::copy(reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2, &bytes[2 * i]);
    } else {
      const float s = static_cast<float>(v) / 32768.0f;
      std::copy(reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 4, &bytes[4 * i]);
    }
  }
}

// A sink that keeps each converted block where the measurement can run the
// steps over it, and times the conversion.
class TimingSink : public BlockSink {
 public:
  // Lends the same buffer each time, so a second block within one engine call would overwrite the
  // first. Measure therefore feeds exactly one block per call and finishes with it before the
  // next.
  float* NextBlock() override {
    start_ = std::chrono::steady_clock::now();
    return block_.data();
  }
  void EndBlock(uint32_t frames, bool /*output*/) override {
    converted_ += Seconds(start_, std::chrono::steady_clock::now());
    frames_ = frames;
  }
  float* Block() { return block_.data(); }
  float* Spare() { return spare_.data(); }
  Engine::StepCarry& Carry() { return *carry_; }
  uint32_t Frames() const { return frames_; }
  double Converted() const { return converted_; }

 private:
  std::vector<float> block_ = std::vector<float>(Engine::kBlockSamples);
  std::vector<float> spare_ = std::vector<float>(Engine::kBlockSamples);
  std::unique_ptr<Engine::StepCarry> carry_ = std::make_unique<Engine::StepCarry>();
  std::chrono::steady_clock::time_point start_;
  double converted_ = 0.0;
  uint32_t frames_ = 0;
};

}  // namespace

StagePlan StagePlan::Measure(const WaveFormat& format, const ParamBlock& params, double ioSecondsPerFrame) {
  Engine engine;
  engine.SetParams(&params);
  const size_t steps = static_cast<size_t>(Engine::StepCount());
  Costs best;
  best.input = 1e9;
  best.output = 1e9;
  best.steps.assign(steps, 1e9);
  // With all costs zero every cut has pace 0, so DefaultThreads settles on one thread.
  if (engine.Open(&format, &format) < 0) {
    Costs none;
    none.steps.assign(steps, 0.0);
    return StagePlan(none);
  }

  const uint32_t blockFrames = Engine::kBlockSamples / format.channels;
  std::vector<uint8_t> input(static_cast<size_t>(blockFrames) * format.blockAlign);
  std::vector<uint8_t> output(input.size());
  uint32_t state = 1;
  TimingSink sink;
  for (int32_t round = 0; round < kRounds; ++round) {
    Costs sum;
    sum.steps.assign(steps, 0.0);
    for (int32_t b = 0; b < kBlocksPerRound; ++b) {
      FillNoise(input, format, state);
      // Set anew for each block because the engine receives both counts by pointer.
      uint32_t consumed = blockFrames;
      uint32_t produced = blockFrames;
      const double before = sink.Converted();
      engine.ProcessBufferTo(ModeContinue, input.data(), &consumed, &produced, sink);
      sum.input += sink.Converted() - before;
      float* signal = sink.Block();
      float* spare = sink.Spare();
      for (int32_t step = 0; step < Engine::StepCount(); ++step) {
        const auto start = std::chrono::steady_clock::now();
        float* result = engine.RunSteps(step, step + 1, signal, spare, sink.Carry(), sink.Frames());
        sum.steps[static_cast<size_t>(step)] += Seconds(start, std::chrono::steady_clock::now());
        // The result may lie in either buffer; swapping the local pointers makes it the next
        // step's input. The sink's own buffers stay put, so the next block starts from the usual
        // one.
        if (result != signal) std::swap(signal, spare);
      }
      const auto start = std::chrono::steady_clock::now();
      engine.FinishBlock(signal, spare, output.data(), sink.Frames());
      sum.output += Seconds(start, std::chrono::steady_clock::now());
    }
    // Interference from other programs only lengthens a timing, so the lowest round average is
    // kept, separately for each cost. The 1e9 starting values give way to the first round.
    best.input = std::min(best.input, sum.input / kBlocksPerRound);
    best.output = std::min(best.output, sum.output / kBlocksPerRound);
    for (size_t s = 0; s < best.steps.size(); ++s)
      best.steps[s] = std::min(best.steps[s], sum.steps[s] / kBlocksPerRound);
  }
  // The I/O time is charged in full to both ends, scaled from frames to a block; a negative figure
  // counts as zero.
  const double io = std::max(0.0, ioSecondsPerFrame) * blockFrames;
  best.input += io;
  best.output += io;
  return StagePlan(best);
}

// Threads work at the same time, so the slowest sets the pace. With input 2, steps 3, 4, 5 and
// output 1, groups {0, 2, 3} cost 9 and 6, giving 9; a single thread bears both ends and costs 15.
double StagePlan::Pace(const std::vector<int32_t>& groups) const {
  double pace = 0.0;
  const int32_t threads = static_cast<int32_t>(groups.size()) - 1;
  for (int32_t k = 0; k < threads; ++k) {
    double cost = 0.0;
    if (k == 0) cost += costs_.input;
    if (k == threads - 1) cost += costs_.output;
    for (int32_t s = groups[static_cast<size_t>(k)]; s < groups[static_cast<size_t>(k) + 1]; ++s) {
      cost += costs_.steps[static_cast<size_t>(s)];
    }
    pace = std::max(pace, cost);
  }
  return pace;
}

// Every way to cut the chain's steps into contiguous groups is at most a few
// thousand, so the best one is found by trying them all; ties go to the cut
// found first, which keeps the groups the same from run to run.
std::vector<int32_t> StagePlan::Groups(int32_t threads) const {
  const int32_t steps = static_cast<int32_t>(costs_.steps.size());
  // Two threads beyond the step count can still help, since input and output may each occupy a
  // thread whose group is empty.
  threads = std::max(1, std::min(threads, steps + 2));
  std::vector<int32_t> groups(static_cast<size_t>(threads) + 1, 0);
  groups.back() = steps;
  std::vector<int32_t> best = groups;
  double bestPace = -1.0;
  // groups[1..threads-1] run through every ascending choice.
  auto search = [&](auto& self, int32_t index) -> void {
    if (index == threads) {
      const double pace = Pace(groups);
      if (bestPace < 0.0 || pace < bestPace) {
        bestPace = pace;
        best = groups;
      }
      return;
    }
    // Starting at the previous bound keeps the groups ascending and allows empty ones.
    for (int32_t s = groups[static_cast<size_t>(index) - 1]; s <= steps; ++s) {
      groups[static_cast<size_t>(index)] = s;
      self(self, index + 1);
    }
  };
  search(search, 1);
  return best;
}

int32_t StagePlan::DefaultThreads(int32_t cores) const {
  const int32_t most = std::max(1, std::min(cores, static_cast<int32_t>(costs_.steps.size()) + 2));
  double fastest = Pace(Groups(1));
  for (int32_t t = 2; t <= most; ++t) fastest = std::min(fastest, Pace(Groups(t)));
  // Picks the fewest threads whose pace is within 8% of the fastest overall, not of the next
  // count. Paces 15, 9 and 8.5 give a limit of 9.18, so two threads are chosen.
  for (int32_t t = 1; t <= most; ++t) {
    if (Pace(Groups(t)) <= fastest * kWorthwhile) return t;
  }
  return most;
}

int32_t StagePlan::AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this thread may run on, which can be fewer than
  // the machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

}  // namespace veltrane
