#pragma once
// DeclaredLength: how many frames a file says it holds, to tell a truncated
// file from a whole one. libsndfile reports what it can read: for a WAV or
// AIFF whose data ends early it quietly shortens the length to what is there,
// so for those the header's own count is read here; for the other formats
// (FLAC's stream info, an MP3's frame count) libsndfile's length is the
// declared one and reading simply stops short of it.
#include <sndfile.h>

#include <cstdint>
#include <string>

namespace veltrane {

class DeclaredLength {
 public:
  static constexpr int64_t kUnknown = -1;

  // The declared frame count of the file at `path`, opened by libsndfile as
  // `info`; kUnknown when the header leaves it open (a streamed WAV's
  // placeholder sizes) or cannot be read.
  static int64_t OfFile(const std::string& path, const SF_INFO& info);
  // The same for a stream read from a pipe, where only libsndfile's view of
  // the header is available.
  static int64_t OfStream(const SF_INFO& info);

  // How far short of the declared length a complete file may end: an MP3's
  // count is an estimate unless its encoder recorded it exactly.
  static int64_t Tolerance(const SF_INFO& info);

 private:
  static int64_t RiffFrames(std::FILE* file);
  static int64_t AiffFrames(std::FILE* file);
};

}  // namespace veltrane
