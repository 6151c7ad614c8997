#pragma once
// WaveWriter: a RIFF WAVE file written beside its final path and moved into
// place only when complete, so a failure (a graph error, a stall, a full disk)
// never leaves a partial OUTPUT and never destroys a file that was there
// before. The header goes out first with placeholder sizes; Append adds audio
// as it arrives (on the graph's streaming thread), so memory stays flat
// whatever the file's length; Commit fills in the sizes, flushes and renames.
// The destructor removes an uncommitted temporary file.
//
// The fmt chunk is the output media type's own format record: 16 bytes for
// plain PCM, otherwise the 18-byte record plus its extra bytes, followed by a
// fact chunk (frame count) as non-PCM WAV files carry.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtgraph {

class WaveWriter {
 public:
  // `format` is the media type's format block (a WAVEFORMATEX and its extra
  // bytes). Throws ToolError when the temporary file cannot be created.
  WaveWriter(const std::wstring& finalPath, const std::vector<uint8_t>& format);
  ~WaveWriter();
  WaveWriter(const WaveWriter&) = delete;
  WaveWriter& operator=(const WaveWriter&) = delete;

  // Returns false (and keeps the reason for Commit to report) when the bytes
  // cannot be written or the file would outgrow a RIFF file's 32-bit sizes.
  bool Append(const uint8_t* data, uint32_t length);
  bool Failed() const { return !error_.empty(); }
  uint64_t DataBytes() const { return dataBytes_; }
  uint32_t Frames() const;

  // Throws ToolError on any failure, Append's included.
  void Commit();

 private:
  bool WriteAt(uint64_t offset, const void* data, uint32_t length);
  void Discard();

  std::wstring finalPath_;
  std::wstring tempPath_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint16_t blockAlign_ = 0;
  bool pcm_ = true;
  uint32_t factOffset_ = 0;  // offset of the fact chunk's frame count, 0 without one
  uint32_t dataOffset_ = 0;  // offset of the data chunk's size field
  uint64_t dataBytes_ = 0;
  std::string error_;
  bool committed_ = false;
};

}  // namespace vtgraph
