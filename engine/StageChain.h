#pragma once
// StageChain: the seven stages in processing order, built, reinitialised,
// reset, set and destroyed from one table (StageChain.cpp), so adding or
// reordering a stage is one row there. The rows fall into groups, each run as
// a unit behind one switch of the settings: the EQ group (bass exciter,
// high-band exciter and the two EQ bands, run interleaved), the reverb, the
// widener and the limiter. A group moves the block between the two working
// buffers or leaves it where it was; RunGroup says which, so a host can run
// contiguous groups of the chain on its own (a pipeline stage per thread) and
// get the chain's output bit for bit.
//
// Empty while the engine is closed. Owns the stages; no allocation after
// Create, and no virtual call per block on the processing path (the table's
// group runners reach the stages through their concrete types).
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
    virtual void Reinit() = 0;
    virtual void Reset() = 0;
    virtual void Apply(const AppliedSettings& settings) = 0;
    // A copy of the stage as it is now, and putting it back: the restart of
    // a stream in place (a plugin host's activate) without building anew.
    virtual void KeepImage() = 0;
    virtual void RestoreImage() = 0;
  };

  // Runs a group over frames of the block in `current`; `spare` is free.
  // Returns the buffer the result is in (current or spare).
  using GroupRunner = float* (*)(Slot* const* slots, float* current, float* spare, uint32_t frames, int16_t channels);

  StageChain() = default;
  StageChain(const StageChain&) = delete;
  StageChain& operator=(const StageChain&) = delete;

  // Builds every stage for the format (all or nothing: on std::bad_alloc the
  // chain is left empty and the exception passes on), then reinitialises them.
  void Create(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);
  void Destroy();
  bool Empty() const { return stages_.empty(); }

  void Reinit();
  void Reset();
  // Hands the settings to every stage; an empty chain ignores them.
  void Apply(const AppliedSettings& settings);

  // Keeps a copy of every stage as it stands (allocates); RestoreImage puts
  // the copies back, allocating nothing since every buffer already has its
  // size. The copies go with Destroy.
  void KeepImage();
  void RestoreImage();
  bool HasImage() const { return hasImage_; }

  // The whole chain: every group whose switch is on, in order.
  float* Run(const AppliedSettings& settings, float* current, float* spare, uint32_t frames, int16_t channels);
  // One group, run whether or not its switch is on.
  float* RunGroup(uint32_t group, float* current, float* spare, uint32_t frames, int16_t channels);
  static uint32_t GroupCount();
  static bool GroupOn(uint32_t group, const AppliedSettings& settings);
  // The frames the chain delays by with these switches.
  static uint32_t LatencyFrames(const AppliedSettings& settings);
  static uint32_t StageCount();

  // The chain in finer steps than its groups, for hosts that cut it between
  // threads by cost: the bass exciter (with the high-band exciter's
  // crossover, which it steps as it goes), the high-band exciter's
  // normaliser and low-band delay, its shaping, the EQ pair, the reverb, the
  // widener and the limiter. RunSteps runs steps [first, end) whose switch
  // is on, so any cut gives the chain's samples. A cut inside the high-band
  // exciter hands the block over in `carry` (one per block in flight): the
  // range before it leaves the bands there, the range after it takes them.
  static constexpr int32_t kStepCount = 7;
  static constexpr uint32_t kCarrySamples = 1024;
  struct Carry {
    std::array<float, kCarrySamples> low;
    std::array<double, kCarrySamples> divisors;
  };
  float* RunSteps(int32_t first, int32_t end, const AppliedSettings& settings, float* current, float* spare,
                  Carry& carry, uint32_t frames, int16_t channels);

 private:
  std::vector<std::unique_ptr<Slot>> owned_;
  // The same stages as plain pointers, in table order, for the group runners.
  std::vector<Slot*> stages_;
  bool hasImage_ = false;
};

}  // namespace veltrane
