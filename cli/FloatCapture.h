#pragma once
// FloatCapture: the effect's output in float, held in an unnamed temporary
// file (in $TMPDIR, else /tmp) while the loudness of the whole file is
// measured, then read back block by block for the gain and the final
// quantisation. The file has no name from the start, so an interrupted run
// leaves nothing behind, and the audio lives on disk and in the page cache,
// not in the process: the tool's memory stays the same for any length.
#include <cstddef>
#include <string>

namespace veltrane {

class FloatCapture {
 public:
  // Throws CliError (I/O failure) when no temporary file can be made.
  FloatCapture();
  ~FloatCapture();
  FloatCapture(const FloatCapture&) = delete;
  FloatCapture& operator=(const FloatCapture&) = delete;

  // Throws CliError when the disk is full or the write fails.
  void Append(const float* samples, size_t count);
  // Back to the start, for reading.
  void Rewind();
  // Returns the samples read, fewer than `count` only at the end.
  size_t Read(float* samples, size_t count);

 private:
  void Fail(const std::string& what, int error) const;

  std::string dir_;
  int fd_ = -1;
};

}  // namespace veltrane
