#pragma once
// StreamSink: where a StreamDriver puts the engine's output, pass by pass.
// The host behind it keeps its own bookkeeping -- media samples and their
// marks, a file, a byte vector -- and the driver keeps the protocol.
#include <cstdint>

#include "engine/BlockSink.h"
#include "engine/Result.h"

namespace veltrane {

class StreamSink {
 public:
  // Room for the next pass's output: a buffer and how many frames it holds.
  // A failure stops the driver and is passed on.
  virtual Result Room(uint8_t** data, uint32_t* frames) = 0;
  // The pass wrote `frames` frames into the buffer Room gave. A failure
  // stops the driver and is passed on.
  virtual Result Take(uint32_t frames) = 0;
  // A host that runs the rest of the chain itself (a pipeline of threads)
  // takes the converted blocks instead of finished output: the driver then
  // feeds the engine through ProcessBufferTo into this, Room's buffer goes
  // unused and Take still counts the frames produced. Null by default.
  virtual BlockSink* Blocks() { return nullptr; }

 protected:
  ~StreamSink() = default;
};

}  // namespace veltrane
