#pragma once
// BlockWriter: where the stage pipeline's last thread delivers the finished
// output, in the engine's output format, in stream order. Write may throw (a
// full disk); the pipeline then stops every thread and hands the exception to
// whoever called Finish.
#include <cstdint>

namespace veltrane {

class BlockWriter {
 public:
  virtual ~BlockWriter() = default;
  virtual void Write(const uint8_t* frames, uint32_t count) = 0;
};

}  // namespace veltrane
