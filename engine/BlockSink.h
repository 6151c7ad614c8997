#pragma once
// BlockSink: where Engine::ProcessBufferTo hands each block instead of running
// the chain over it. A host that runs the chain on several threads gives one:
// the engine still decides the block split, the start-of-stream discard and
// the tail exactly as ProcessBuffer does, and converts each block's input into
// the room the sink lends it; the host takes the block from there through
// RunSteps and FinishBlock on its other threads. Called on the thread that
// calls ProcessBufferTo, once per block, NextBlock before EndBlock.
#include <cstdint>

namespace veltrane {

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // Room for the next block's Engine::kBlockSamples converted samples.
  virtual float* NextBlock() = 0;
  // The block is in the room NextBlock lent: `frames` frames. `output` is
  // false for a block the start-of-stream discard holds back: it still runs
  // through the chain (the stages need its history) but is not written.
  virtual void EndBlock(uint32_t frames, bool output) = 0;
};

}  // namespace veltrane
