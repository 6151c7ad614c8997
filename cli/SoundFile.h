#pragma once
// SoundFile: one open libsndfile handle, closed by the destructor. Reads
// report problems as input errors (exit status 2), writes that fall short
// (a full disk, a file-size limit) as I/O failures (exit status 1); every
// message names the file.
#include <sndfile.h>

#include <cstdint>
#include <string>

namespace veltrane {

class SoundFile {
 public:
  // Opens `path` for reading, once: a path that is not a regular file (a
  // FIFO, `<(...)`, /dev/stdin on a pipe) is read as a pipe. Throws CliError
  // when it is missing, unreadable or not audio libsndfile knows.
  explicit SoundFile(const std::string& path);
  // Reads from the open descriptor `fd` (standard input), which stays open.
  // From a pipe, formats that need seeking cannot be read; the message says so.
  SoundFile(int fd, const std::string& name);
  // Starts writing a file of `format` on the open descriptor `fd`, which
  // stays open after Close; `name` is what messages call the file.
  SoundFile(int fd, const SF_INFO& format, const std::string& name);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  const SF_INFO& Info() const { return info_; }
  // Reading: whether the input is a regular file (else it is read as a
  // pipe), its descriptor, and where in it the audio file starts.
  bool Regular() const { return regular_; }
  int Fd() const { return readFd_; }
  int64_t Base() const { return base_; }
  const std::string& Name() const { return name_; }

  // Each returns the frames read, fewer than asked only at the end. A read
  // error after some audio has been read ends the file there (a truncated
  // FLAC stops with a decoder error): ReadError then says what happened. An
  // error before the first frame is an input error.
  int64_t ReadShort(int16_t* frames, int64_t count);
  int64_t ReadInt(int32_t* frames, int64_t count);
  int64_t ReadFloat(float* frames, int64_t count);

  void WriteShort(const int16_t* frames, int64_t count);
  void WriteInt(const int32_t* frames, int64_t count);
  void WriteFloat(const float* frames, int64_t count);

  const std::string& ReadError() const { return readError_; }

  // A WAV of unknown length is started as RF64; at the end libsndfile turns
  // it back into a plain WAV if it stayed small enough.
  void AllowRf64Downgrade();

  // Finishes the file (libsndfile writes the final header sizes here).
  void Close();

 private:
  int64_t CheckRead(sf_count_t got);
  void CheckWrite(sf_count_t written, int64_t count);
  void ClearPeakTime();
  void FixOggSerial();
  void OpenRead(int fd, bool owned);

  SNDFILE* file_ = nullptr;
  SF_INFO info_ = {};
  std::string name_;
  int writeFd_ = -1;  // the descriptor being written, -1 when reading
  int readFd_ = -1;   // the descriptor being read, -1 when writing
  bool ownsFd_ = false;
  bool regular_ = false;
  int64_t base_ = 0;
  int64_t framesWritten_ = 0;
  int64_t framesRead_ = 0;
  bool ended_ = false;
  std::string readError_;
};

}  // namespace veltrane
