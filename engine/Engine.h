#pragma once
// Engine: the processing object the filter embeds. It owns the live parameter
// block with its change and dirty flags, the notification slots, the two
// working blocks, the latency and tail counters, the two peak meters and (from
// Open to Close) the stage chain. ProcessBuffer is the one entry audio passes
// through: input is converted to float in blocks of at most 1024 samples, run
// through the chain, scaled by the output gains and converted back with
// clipping. The engine knows nothing of the host: results are HRESULT values,
// windows are opaque handles reached through a NotifyHost.
//
// Its jobs live in files named for them: EngineParams.cpp (the parameter
// store and the mapping into stage settings), EngineLifecycle.cpp (open,
// restart, close, discard and tail), EngineBlockLoop.cpp (the block loop and
// the split processing), EngineConversion.cpp (the sample formats in and
// out) and EngineNotify.cpp (meters and notifications).
#include <array>
#include <atomic>
#include <cstdint>

#include "engine/AppliedSettings.h"
#include "engine/BlockSink.h"
#include "engine/EngineLock.h"
#include "engine/NotifyHost.h"
#include "engine/ParamBlock.h"
#include "engine/Result.h"
#include "engine/StageChain.h"
#include "engine/WaveFormat.h"

namespace veltrane {

enum ProcessMode : int32_t {
  ModeDiscontinuity = 0,
  ModeContinue = 1,
  ModeTail = 2,
};

enum NotifyCode : uint32_t {
  NotifyInputFormat = 0,
  NotifyOutputFormat = 1,
  NotifyParamsLoaded = 100,
};

class Engine {
 public:
  static constexpr uint32_t kBlockSamples = 1024;
  static constexpr uint32_t kTailFrames = 1024;
  static constexpr float kInitialPeak = 1e-7f;

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- parameters ----------------------------------------------------------
  Result SetLevel(int32_t field, float value);
  Result SetSwitch(int32_t field, uint8_t value);
  Result GetLevel(int32_t field, float* out) const;
  Result GetSwitch(int32_t field, uint8_t* out) const;
  Result GetParams(ParamBlock* out);
  Result SetParams(const ParamBlock* in);
  bool SnapshotParams(ParamBlock* out);
  Result ApplyParams(const ParamBlock& snapshot);

  bool ParamsChanged();
  bool IsDirty();
  void ClearDirty();
  const AppliedSettings& Applied() const { return applied_; }
  bool ApplyOk() const { return applyOk_; }

  // ---- formats and stream lifecycle ------------------------------------------
  void SetInputFormat(const WaveFormat* format) { inputFormat_.store(format, std::memory_order_relaxed); }
  void SetOutputFormat(const WaveFormat* format) { outputFormat_.store(format, std::memory_order_relaxed); }
  const WaveFormat* InputFormat() const { return inputFormat_.load(std::memory_order_relaxed); }
  const WaveFormat* OutputFormat() const { return outputFormat_.load(std::memory_order_relaxed); }
  uint32_t SampleRate() const {
    const WaveFormat* format = InputFormat();
    return format != nullptr ? format->samplesPerSec : 0;
  }

  Result Open(const WaveFormat* input, const WaveFormat* output);
  Result Close();

  // Open, keeping a copy of the stages as they were built, so that Restart can
  // start a fresh stream later without allocating. For hosts whose stream
  // starts come where nothing may allocate (the plugin's first run after
  // activate); the copy costs as much memory as the stages themselves.
  Result OpenRestartable(const WaveFormat* input, const WaveFormat* output);
  // Starts a fresh stream on the stages already built, exactly as Open would
  // with the same formats: every stage as it was built, the discard armed from
  // the applied switches, the live block applied, the peaks at their start
  // value. Allocates nothing. kUnexpected unless opened with OpenRestartable.
  Result Restart();
  // Ends the discard armed at the stream start, so every frame comes out from
  // the first call on: for hosts that compensate the chain's delay themselves
  // from ChainLatency.
  void SkipLatencyDiscard();
  // The chain's delay in frames under the applied switches: 1024 while the EQ
  // group runs, 512 more while the limiter runs, none under bypass.
  uint32_t ChainLatency() const;
  bool IsOpen() const { return open_; }

  // Arms the end-of-stream tail; ProcessBuffer in ModeTail then produces it.
  // The tail is kTailFrames long, or the chain's delay where that is longer,
  // so every frame that went in comes out.
  void BeginTail();

  Result ProcessBuffer(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint8_t* output,
                       uint32_t* outputFrames);

  // ---- split processing ------------------------------------------------------
  // A host that spreads the chain over threads drives one engine per thread,
  // all opened alike. The first runs ProcessBufferTo, which splits, converts,
  // discards and tails exactly as ProcessBuffer and hands every block to the
  // sink; each thread then runs its contiguous range of chain steps over the
  // block with RunSteps on its own engine, and the last one finishes it with
  // FinishBlock. Whatever the ranges, the output is ProcessBuffer's to the
  // bit. The settings stay those applied at Open: a changed setting is only
  // taken up by ProcessBuffer and ProcessBufferTo, on the first engine.
  // The chain's steps, numbered in processing order (see StageChain).
  static int32_t StepCount() { return StageChain::StepCount(); }

  // ProcessBuffer without the chain and the output: `*outputFrames` is the
  // output room the call may fill (nothing is written to it) and comes back
  // as the frames the sink was given to write.
  Result ProcessBufferTo(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint32_t* outputFrames,
                         BlockSink& sink);
  // Runs steps [first, end) of the chain over one block of `frames` frames in
  // `current`; `spare` (room for kBlockSamples) is scratch, `carry` goes with
  // the block from one range to the next (see StageChain::Carry). Returns the
  // one of the two buffers that holds the result. Steps whose stage is
  // switched off pass the block.
  using StepCarry = StageChain::Carry;
  float* RunSteps(int32_t first, int32_t end, float* current, float* spare, StepCarry& carry, uint32_t frames);
  // The output gains and the conversion to the output format of a block that
  // has been through every step; `spare` is scratch, the meters take the
  // block's peaks.
  void FinishBlock(const float* signal, float* spare, uint8_t* output, uint32_t frames);

  // ---- meters ----------------------------------------------------------------
  float PeakLeft() const { return peakLeft_.load(std::memory_order_relaxed); }
  float PeakRight() const { return peakRight_.load(std::memory_order_relaxed); }
  // The meter reading of a linear peak: 1 + log10(peak) * 0.2777..., floored at 0.
  static float MeterLevel(float peak);

  // ---- notifications ---------------------------------------------------------
  void SetNotifyHost(NotifyHost* host);
  Result RegisterNotify(WindowHandle window, uint32_t id);
  Result Notify(uint32_t code);

  // Called once per block with the block's frame count, before the chain runs.
  // A diagnostic seam (tests watch the block split with it); null by default.
  using BlockObserver = void (*)(void* context, uint32_t frames);
  void SetBlockObserver(BlockObserver observer, void* context) {
    blockObserver_ = observer;
    blockObserverContext_ = context;
  }

  // ---- counters (read by the filter and by tests) ----------------------------
  bool LatencyActive() const { return latencyActive_; }
  uint32_t LatencyFrames() const { return latencyFrames_; }
  bool TailActive() const { return tailActive_; }
  uint32_t TailFrames() const { return tailFrames_; }

 private:
  struct NotifySlot {
    WindowHandle window = nullptr;
    uint32_t id = 0;
  };

  Result OpenStages(const WaveFormat* input, const WaveFormat* output, bool keepImage);
  void ResetStages();
  Result Process(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint8_t* output, uint32_t* outputFrames,
                 BlockSink* sink);
  Result RunBlocks(const uint8_t* input, uint32_t offered, uint8_t* output, uint32_t capacity, uint32_t* consumedFrames,
                   uint32_t* producedFrames, BlockSink* sink);
  uint32_t CallSamples(uint32_t offered, uint32_t capacity) const;
  uint32_t FillBlock(const uint8_t* in, float* block, uint32_t blockSamples, uint32_t blockFrames);
  const float* RunChain(uint32_t blockFrames);
  void ConvertIn(const uint8_t* input, float* block, uint32_t samples, uint32_t width) const;
  void ApplyOutputGain(const float* source, float* destination, int16_t channels, uint32_t frames) const;
  void ConvertOut(const float* block, uint8_t* out, uint32_t samples, float& peakLeft, float& peakRight) const;

  EngineLock lock_;
  std::array<std::atomic<float>, kParamCount> live_;
  bool paramsChanged_ = true;
  bool dirty_ = false;
  bool applyOk_ = false;
  AppliedSettings applied_;

  NotifyHost* notifyHost_ = nullptr;
  std::array<NotifySlot, 2> slots_{};

  // The stages, in processing order; empty while the engine is closed.
  StageChain chain_;

  // Read without the lock by get_SampleRate while Open stores them, so one
  // atomic word each, like the getters' values.
  std::atomic<const WaveFormat*> inputFormat_{nullptr};
  std::atomic<const WaveFormat*> outputFormat_{nullptr};
  bool open_ = false;
  bool processedSinceOpen_ = true;

  bool latencyActive_ = false;
  uint32_t latencyFrames_ = 0;
  bool tailActive_ = false;
  uint32_t tailFrames_ = 0;

  BlockObserver blockObserver_ = nullptr;
  void* blockObserverContext_ = nullptr;

  std::atomic<float> peakLeft_{kInitialPeak};
  std::atomic<float> peakRight_{kInitialPeak};

  alignas(16) float blockA_[2 * kBlockSamples] = {};
  alignas(16) float blockB_[2 * kBlockSamples] = {};
};

}  // namespace veltrane
