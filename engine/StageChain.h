#pragma once
// StageChain: the stages in processing order, built, reset, set, run and
// destroyed from one table (StageChain.cpp). A row of the table is the whole
// of what the chain knows about a stage: how to build it, what it takes from
// the settings (if anything), the switch it runs behind (or none: always
// on), the frames it delays by, and the steps it runs as, each with its name.
// The step count, the step names, the latency and both ways of running the
// chain (whole, or a range of steps at a time) are read from the rows, so a
// stage is added by adding its row.
//
// Steps are finer than stages where a host gains by cutting between them:
// the bass exciter steps the high-band exciter's crossover as it goes, the
// high-band exciter finishes its bands and shapes them in two steps of its
// own, and the two EQ bands run as one step. A step moves the block between
// the two working buffers or leaves it where it was; RunSteps says which, so
// a host can run contiguous ranges of steps on its own (a range per thread)
// and get the whole chain's output bit for bit.
//
// Empty while the engine is closed. Owns the stages; no allocation after
// Create, and no virtual call per block on the processing path (the steps
// reach the stages through their concrete types).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AppliedSettings.h"

namespace veltrane {

class StageChain {
 public:
  // One stage of the table, behind a small base that the lifecycle calls go
  // through (these run at Open, Reset and ApplyParams, not per block).
  class Slot {
   public:
    virtual ~Slot() = default;
    virtual void Reset() = 0;
    virtual void Apply(const AppliedSettings& settings) = 0;
    // A copy of the stage as it is now, and putting it back: the restart of
    // a stream in place (a plugin host's activate) without building anew.
    virtual void KeepImage() = 0;
    virtual void RestoreImage() = 0;
  };

  // What a range of steps that ends inside the high-band exciter hands to
  // the next range with the block (one per block in flight): the low band
  // and the normaliser's divisors (the high band stays in the block).
  static constexpr uint32_t kCarrySamples = 1024;
  struct Carry {
    std::array<float, kCarrySamples> low;
    std::array<double, kCarrySamples> divisors;
  };

  StageChain() = default;
  StageChain(const StageChain&) = delete;
  StageChain& operator=(const StageChain&) = delete;

  // Builds every stage for the format (all or nothing: on std::bad_alloc the
  // chain is left empty and the exception passes on).
  void Create(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);
  void Destroy();
  bool Empty() const { return stages_.empty(); }

  void Reset();
  // Hands the settings to every stage; an empty chain ignores them.
  void Apply(const AppliedSettings& settings);

  // Keeps a copy of every stage as it stands (allocates); RestoreImage puts
  // the copies back, allocating nothing since every buffer already has its
  // size. The copies go with Destroy.
  void KeepImage();
  void RestoreImage();
  bool HasImage() const { return hasImage_; }

  // The whole chain: every step whose stage runs under these switches.
  float* Run(const AppliedSettings& settings, float* current, float* spare, uint32_t frames, int16_t channels);
  // The frames the chain delays by with these switches.
  static uint32_t LatencyFrames(const AppliedSettings& settings);

  static int32_t StepCount();
  // "" for a step that is not in the chain.
  static const char* StepName(int32_t step);
  // Runs steps [first, end) whose stage runs under these switches; any cut
  // into ranges gives the whole chain's samples. `carry` goes with the block
  // from one range to the next.
  float* RunSteps(int32_t first, int32_t end, const AppliedSettings& settings, float* current, float* spare,
                  Carry& carry, uint32_t frames, int16_t channels);

 private:
  std::vector<std::unique_ptr<Slot>> owned_;
  // The same stages as plain pointers, in table order, for the steps.
  std::vector<Slot*> stages_;
  // Run's carry: a whole run never cuts inside a stage, but the steps take one.
  std::unique_ptr<Carry> carry_;
  bool hasImage_ = false;
};

}  // namespace veltrane
