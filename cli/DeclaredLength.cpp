/*
 * Finds the frame count that a sound file's header claims. OfFile opens WAV-family and AIFF files
 * again and walks their chunks itself, while other formats go to OfStream, which has only
 * libsndfile's SF_INFO to judge by. The two chunk walkers expect a file positioned at its start
 * and only move forward, so a chunk's data must be picked up as it passes. A header that cannot be
 * followed gives kUnknown, not an exception.
 */
#include "cli/DeclaredLength.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>

namespace veltrane {

namespace {

constexpr int32_t kChunkHeader = 8;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFFu;
// Streaming writers that cannot go back put one of these in a WAV's data
// size: the largest sizes a 32-bit (or signed 32-bit) field holds.
constexpr uint32_t kStreamingSizeFloor = 0x7FFFF000u;
constexpr int64_t kMp3FramesPerPacket = 1152;
constexpr int64_t kMp3TolerancePackets = 2;
constexpr int32_t kMaxChunks = 64;

// Building the value from single bytes works on any host byte order and alignment. The casts come
// before the shifts because a byte would otherwise be promoted to signed int, and a top byte of
// 0x80 or more would reach the sign bit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
  return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

bool ReadExactly(std::FILE* file, uint8_t* out, size_t n) {
  return std::fread(out, 1, n, file) == n;
}

// The 64-bit size keeps the rounding from wrapping: 5 skips 6 bytes, and 0xFFFFFFFF skips
// 0x100000000.
bool Skip(std::FILE* file, uint64_t n) {
  // Chunks are padded to an even length.
  const uint64_t padded = n + (n & 1u);
  // Seeking past the end of a file succeeds, so a chunk cut short shows up only when the next
  // header fails to read.
  return fseeko(file, static_cast<off_t>(padded), SEEK_CUR) == 0;
}

}  // namespace

int64_t DeclaredLength::RiffFrames(std::FILE* file) {
  uint8_t head[12];
  if (!ReadExactly(file, head, sizeof head)) return kUnknown;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return kUnknown;
  uint64_t dataSize64 = 0;
  uint32_t blockAlign = 0;
  // The limit ends the walk through a file made of endless tiny chunks.
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kChunkHeader];
    if (!ReadExactly(file, chunk, sizeof chunk)) return kUnknown;
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      uint8_t ds64[16];
      if (!ReadExactly(file, ds64, sizeof ds64)) return kUnknown;
      // The first eight bytes of ds64 hold the size of the whole RIFF, the next eight that of the
      // data chunk.
      dataSize64 = Le64(ds64 + 8);
      if (!Skip(file, size - 16)) return kUnknown;
    } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      uint8_t fmt[16];
      if (!ReadExactly(file, fmt, sizeof fmt)) return kUnknown;
      blockAlign = Le16(fmt + 12);
      // Taking off 16 leaves odd sizes odd, so Skip still adds the right padding: a chunk of 18
      // bytes leaves 2 to skip.
      if (!Skip(file, size - 16)) return kUnknown;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Catches a data chunk that comes before any format chunk, as well as a zero block size,
      // either of which would divide by zero below.
      if (blockAlign == 0) return kUnknown;
      uint64_t bytes = size;
      // RF64 keeps its real size in ds64 and fills the 32-bit field with ones. Any other value in
      // that field is used as it stands.
      if (rf64 && size == kPlaceholder32) bytes = dataSize64;
      if (!rf64 && (size == 0 || size >= kStreamingSizeFloor)) return kUnknown;
      // The block size covers all channels, so this yields frames: 176400 bytes of 16-bit stereo
      // are 176400 / 4 = 44100. An incomplete last frame is not counted.
      return static_cast<int64_t>(bytes / blockAlign);
    } else if (!Skip(file, size)) {
      return kUnknown;
    }
  }
  return kUnknown;
}

int64_t DeclaredLength::AiffFrames(std::FILE* file) {
  uint8_t head[12];
  if (!ReadExactly(file, head, sizeof head)) return kUnknown;
  if (std::memcmp(head, "FORM", 4) != 0) return kUnknown;
  if (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0) return kUnknown;
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kChunkHeader];
    if (!ReadExactly(file, chunk, sizeof chunk)) return kUnknown;
    const uint32_t size = Be32(chunk + 4);
    if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
      uint8_t comm[6];
      if (!ReadExactly(file, comm, sizeof comm)) return kUnknown;
      // COMM starts with a two-byte channel count, then the number of sample frames, so no
      // division by a block size is needed.
      return Be32(comm + 2);
    }
    if (!Skip(file, size)) return kUnknown;
  }
  return kUnknown;
}

int64_t DeclaredLength::OfFile(const std::string& path, const SF_INFO& info) {
  const int32_t major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_AIFF) {
    return OfStream(info);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return kUnknown;
  const int64_t frames = major == SF_FORMAT_AIFF ? AiffFrames(file) : RiffFrames(file);
  std::fclose(file);
  // The header's count can only add to what libsndfile found.
  return frames > info.frames ? frames : info.frames;
}

int64_t DeclaredLength::OfStream(const SF_INFO& info) {
  // SF_COUNT_MAX is a marker for an unknown length, not a real count.
  if (info.frames <= 0 || info.frames == SF_COUNT_MAX) return kUnknown;
  const int32_t major = info.format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
    // A streamed WAV's placeholder size reads as a huge frame count.
    int64_t bytesPerFrame = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_U8:
      case SF_FORMAT_PCM_S8:
        bytesPerFrame = 1;
        break;
      case SF_FORMAT_PCM_16:
        bytesPerFrame = 2;
        break;
      case SF_FORMAT_PCM_24:
        bytesPerFrame = 3;
        break;
      case SF_FORMAT_PCM_32:
      case SF_FORMAT_FLOAT:
        bytesPerFrame = 4;
        break;
      case SF_FORMAT_DOUBLE:
        bytesPerFrame = 8;
        break;
      default:
        // Other encodings have no fixed number of bytes per sample here, so the data size cannot
        // be worked out from the frame count.
        return kUnknown;
    }
    bytesPerFrame *= info.channels;
    // Turning bytes into frames drops a remainder, so the limit is lowered by one frame. With
    // 6-byte frames a size of 2147479552 reads as 357913258 frames, or 2147479548 bytes: under the
    // floor, but caught by the lowered limit of 2147479546.
    if (info.frames * bytesPerFrame >= static_cast<int64_t>(kStreamingSizeFloor) - bytesPerFrame) return kUnknown;
  }
  return info.frames;
}

int64_t DeclaredLength::Tolerance(const SF_INFO& info) {
  // For MP3 this is 2 * 1152 = 2304 frames; other formats get no allowance.
  return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? kMp3TolerancePackets * kMp3FramesPerPacket : 0;
}

}  // namespace veltrane
