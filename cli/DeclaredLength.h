#pragma once
// DeclaredLength: how many frames a file says it holds, to tell a truncated
// file from a whole one. libsndfile reports what it can read: for a WAV,
// RF64, AIFF, AU or W64 whose data ends early it quietly shortens the length
// to what is there, so for those the header's own count is read here (a cut
// CAF it refuses as malformed);
// for FLAC and MP3 libsndfile's length is the declared one (the stream info,
// the frame count) and reading simply stops short of it. An Ogg file declares
// no length at all (libsndfile finds it from the last page there is), so a
// cut Ogg or Opus file cannot be told from a short one.
#include <sndfile.h>

#include <cstdint>
#include <string>

namespace veltrane {

class DeclaredLength {
 public:
  static constexpr int64_t kUnknown = -1;

  // The declared frame count of the file libsndfile opened as `info` from
  // the descriptor `fd`, whose audio file starts at `base`; kUnknown when
  // the header leaves it open (a streamed WAV's placeholder sizes) or cannot
  // be read. The header is read in place: nothing is opened again, and the
  // descriptor's position, which libsndfile reads from, is left alone.
  // WAV, RF64, AIFF, AU and W64 are read from their headers; the other
  // formats get OfStream's answer.
  static int64_t OfFile(int fd, int64_t base, const SF_INFO& info);
  // The same for a stream read from a pipe, where only libsndfile's view of
  // the header is available.
  static int64_t OfStream(const SF_INFO& info);

  // How far short of the declared length a complete file may end: an MP3's
  // count is an estimate unless its encoder recorded it exactly.
  static int64_t Tolerance(const SF_INFO& info);

 private:
  class HeaderReader;
  static int64_t RiffFrames(HeaderReader& file);
  static int64_t AiffFrames(HeaderReader& file);
  static int64_t AuFrames(HeaderReader& file);
  static int64_t W64Frames(HeaderReader& file);
};

}  // namespace veltrane
