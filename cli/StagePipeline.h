#pragma once
// StagePipeline: runs one stream's chain on several threads. Thread 0 is the
// caller: it drives its own engine (the front) through ProcessBufferTo with
// the pipeline as the sink, so the block split, the start-of-stream discard
// and the tail are decided exactly as in the single-thread path; each block
// is converted straight into a pooled buffer and runs through the first group
// of chain steps there. Every further thread owns the next contiguous group
// and an engine of its own, opened alike, whose stages are the only ones that
// group touches; the last one also applies the output gains, converts and
// hands the output to the BlockWriter in runs of up to kOutputFrames frames.
// So each stage's state lives on one thread, and the samples are the
// single-thread engine's to the bit whatever the grouping.
//
// Blocks move in batches of kBlocksPerBatch through bounded single-producer/
// single-consumer rings, one between neighbours and one from the last thread
// back to the caller with the free batches. A thread runs its steps over
// every block of a batch before it hands the batch on: a hand-over may cost
// a wake-up on another core, and on a busy machine a napping thread may wait
// long for its processor, so it pays to hand over a few thousand frames of
// work at a time rather than one engine block. Every ring holds the whole
// pool, so a push always succeeds and only an empty ring makes a thread
// wait: spinning briefly, then napping. Everything is
// allocated by the constructor.
//
// Errors: a thread that throws (the writer's full disk) raises the stop flag;
// every thread leaves its wait at once, the caller's sink hands out a scratch
// block from then on, Stopped() tells the caller to stop feeding, and Finish
// rethrows the first error. The destructor stops and joins whatever still
// runs, so an exception on the caller's side never leaves a thread behind.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "cli/SpscQueue.h"
#include "engine/BlockSink.h"
#include "engine/Engine.h"

namespace veltrane {

class BlockWriter;

class StagePipeline : public BlockSink {
 public:
  static constexpr uint32_t kOutputFrames = 4096;
  static constexpr uint32_t kBlocksPerBatch = 8;
  static constexpr uint32_t kBatchesPerThread = 3;

  // `front` is open for the stream, with the settings it will keep; `groups`
  // holds threads + 1 ascending step indices from 0 to Engine::StepCount():
  // thread k runs steps [groups[k], groups[k + 1]). Starts the threads.
  StagePipeline(Engine& front, const std::vector<int32_t>& groups, BlockWriter& writer);
  ~StagePipeline() override;
  StagePipeline(const StagePipeline&) = delete;
  StagePipeline& operator=(const StagePipeline&) = delete;

  int32_t Threads() const { return static_cast<int32_t>(groups_.size()) - 1; }

  // BlockSink, called by the front engine on the caller's thread.
  float* NextBlock() override;
  void EndBlock(uint32_t frames, bool output) override;

  // True once a thread has failed: further input is thrown away.
  bool Stopped() const { return stop_.load(std::memory_order_acquire); }
  // Sends the end of the stream, waits until everything is written and the
  // threads have ended, and rethrows the first error.
  void Finish();

 private:
  struct Block {
    float* signal = nullptr;
    float* spare = nullptr;
    Engine::StepCarry* carry = nullptr;
    uint32_t frames = 0;
    bool output = false;
  };
  struct Batch {
    Block blocks[kBlocksPerBatch];
    uint32_t count = 0;  // blocks in use
    bool end = false;    // the end of the stream: no blocks, passed to the last thread
  };
  using Ring = SpscQueue<Batch*>;

  void RunThread(int32_t thread);
  void RunGroup(int32_t thread, Block& block);
  void Deliver(const Block& block);
  // Hands the caller's batch to the second thread, or with one thread
  // delivers it here.
  void SendFilling();
  void FlushOutput();
  template <typename Attempt>
  bool WaitFor(Attempt attempt);
  void Push(Ring& ring, Batch* batch);
  void Stop();
  void Join();

  std::vector<int32_t> groups_;
  BlockWriter& writer_;
  std::vector<Engine*> engines_;                // engines_[0] is the front
  std::vector<std::unique_ptr<Engine>> owned_;  // the others
  std::vector<float> storage_;
  std::vector<Engine::StepCarry> carries_;  // one per block
  std::vector<Batch> batches_;
  std::vector<std::unique_ptr<Ring>> links_;  // links_[k]: thread k to k + 1
  Ring free_;                                 // last thread back to the caller
  Batch* filling_ = nullptr;                  // the caller's batch, until it is full
  bool lending_ = false;                      // the caller has the scratch block
  std::vector<float> scratch_;                // what the sink lends once stopped
  std::vector<uint8_t> output_;               // the last thread's run of converted output
  uint32_t outputFrames_ = 0;
  uint32_t frameBytes_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::exception_ptr> errors_;  // one per thread, read after the joins
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

}  // namespace veltrane
