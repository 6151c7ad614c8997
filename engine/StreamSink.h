#pragma once
// StreamSink: where a StreamDriver puts the engine's output, pass by pass.
// The host behind it keeps its own bookkeeping -- media samples and their
// marks, a file, a byte vector -- and the driver keeps the protocol.
#include <cstdint>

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

 protected:
  ~StreamSink() = default;
};

}  // namespace veltrane
