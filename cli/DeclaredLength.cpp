#include "cli/DeclaredLength.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

}  // namespace

// Reads the header at fixed offsets with pread, which leaves the
// descriptor's position alone: libsndfile reads the same descriptor, and
// every byte it decodes is still there for it.
class DeclaredLength::HeaderReader {
 public:
  HeaderReader(int fd, int64_t base) : fd_(fd), at_(base) {}
  bool Read(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(at_ + static_cast<int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    at_ += static_cast<int64_t>(n);
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX - at_)) return false;
    at_ += static_cast<int64_t>(n);
    return true;
  }
  int64_t At() const { return at_; }

 private:
  int fd_;
  int64_t at_;
};

namespace {

// A RIFF chunk of odd length is followed by one pad byte.
uint64_t Padded(uint64_t n) {
  return n + (n & 1u);
}

// The bytes of one sample of an AU file's encoding; 0 for the packed codecs
// (G.72x), whose length the header does not give in frames.
int32_t AuSampleBytes(uint32_t encoding) {
  switch (encoding) {
    case 1:   // 8-bit u-law
    case 2:   // 8-bit PCM
    case 27:  // 8-bit A-law
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:  // 32-bit PCM
    case 6:  // float
      return 4;
    case 7:  // double
      return 8;
    default:
      return 0;
  }
}

}  // namespace

int64_t DeclaredLength::RiffFrames(HeaderReader& file) {
  uint8_t head[12];
  if (!file.Read(head, sizeof head)) return kUnknown;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return kUnknown;
  uint64_t dataSize64 = 0;
  uint32_t blockAlign = 0;
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kChunkHeader];
    if (!file.Read(chunk, sizeof chunk)) return kUnknown;
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      uint8_t ds64[16];
      if (!file.Read(ds64, sizeof ds64)) return kUnknown;
      dataSize64 = Le64(ds64 + 8);
      if (!file.Skip(Padded(size - 16))) return kUnknown;
    } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      uint8_t fmt[16];
      if (!file.Read(fmt, sizeof fmt)) return kUnknown;
      blockAlign = Le16(fmt + 12);
      if (!file.Skip(Padded(size - 16))) return kUnknown;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (blockAlign == 0) return kUnknown;
      uint64_t bytes = size;
      if (rf64 && size == kPlaceholder32) bytes = dataSize64;
      if (!rf64 && (size == 0 || size >= kStreamingSizeFloor)) return kUnknown;
      return static_cast<int64_t>(bytes / blockAlign);
    } else if (!file.Skip(Padded(size))) {
      return kUnknown;
    }
  }
  return kUnknown;
}

int64_t DeclaredLength::AiffFrames(HeaderReader& file) {
  uint8_t head[12];
  if (!file.Read(head, sizeof head)) return kUnknown;
  if (std::memcmp(head, "FORM", 4) != 0) return kUnknown;
  if (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0) return kUnknown;
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kChunkHeader];
    if (!file.Read(chunk, sizeof chunk)) return kUnknown;
    const uint32_t size = Be32(chunk + 4);
    if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
      uint8_t comm[6];
      if (!file.Read(comm, sizeof comm)) return kUnknown;
      return Be32(comm + 2);
    }
    if (!file.Skip(Padded(size))) return kUnknown;
  }
  return kUnknown;
}

// AU: a 24-byte header (magic, data offset, data size, encoding, rate,
// channels), big-endian, or little-endian with the magic reversed. A data
// size of 0xFFFFFFFF means "until the end", as a streaming writer leaves it.
int64_t DeclaredLength::AuFrames(HeaderReader& file) {
  uint8_t head[24];
  if (!file.Read(head, sizeof head)) return kUnknown;
  const bool big = std::memcmp(head, ".snd", 4) == 0;
  if (!big && std::memcmp(head, "dns.", 4) != 0) return kUnknown;
  auto word = [&](int32_t at) { return big ? Be32(head + at) : Le32(head + at); };
  const uint32_t size = word(8);
  const int32_t bytes = AuSampleBytes(word(12));
  const uint32_t channels = word(20);
  if (size == kPlaceholder32 || bytes == 0 || channels == 0) return kUnknown;
  return static_cast<int64_t>(size / (static_cast<uint64_t>(bytes) * channels));
}

// W64: RIFF with 16-byte chunk identifiers and 64-bit sizes that count the
// chunk's 24-byte header, chunks aligned to 8 bytes.
int64_t DeclaredLength::W64Frames(HeaderReader& file) {
  constexpr int32_t kGuid = 16;
  constexpr int32_t kHeader = kGuid + 8;
  uint8_t head[40];
  if (!file.Read(head, sizeof head)) return kUnknown;
  if (std::memcmp(head, "riff", 4) != 0 || std::memcmp(head + 24, "wave", 4) != 0) return kUnknown;
  uint32_t blockAlign = 0;
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kHeader];
    if (!file.Read(chunk, sizeof chunk)) return kUnknown;
    const uint64_t size = Le64(chunk + kGuid);
    if (size < static_cast<uint64_t>(kHeader)) return kUnknown;
    const uint64_t body = size - kHeader;
    uint64_t skip = body;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && body >= 16) {
      uint8_t fmt[16];
      if (!file.Read(fmt, sizeof fmt)) return kUnknown;
      blockAlign = Le16(fmt + 12);
      skip = body - 16;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      return blockAlign == 0 ? kUnknown : static_cast<int64_t>(body / blockAlign);
    }
    if (!file.Skip(skip + ((8 - (size & 7u)) & 7u))) return kUnknown;
  }
  return kUnknown;
}

int64_t DeclaredLength::OfFile(int fd, int64_t base, const SF_INFO& info) {
  const int32_t major = info.format & SF_FORMAT_TYPEMASK;
  HeaderReader file(fd, base);
  int64_t frames = kUnknown;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      frames = RiffFrames(file);
      break;
    case SF_FORMAT_AIFF:
      frames = AiffFrames(file);
      break;
    case SF_FORMAT_AU:
      frames = AuFrames(file);
      break;
    case SF_FORMAT_W64:
      frames = W64Frames(file);
      break;
    default:
      return OfStream(info);
  }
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
