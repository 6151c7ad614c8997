#include "cli/SoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/CliError.h"

namespace veltrane {

namespace {

// libsndfile's own message for a pipe that holds a format it cannot stream.
std::string PipeRefusal(const std::string& name) {
  return name + ": cannot read this audio from a pipe (" + sf_strerror(nullptr) +
         "); WAV and AU can be piped, formats that need seeking (FLAC, Ogg, MP3, AIFF, ...) "
         "need a file name instead of -";
}

// libsndfile closes the descriptor it is handed when it cannot open the
// audio, even when asked not to close it: our own close after that would
// close whatever another thread of a batch had opened under the same number
// meanwhile. So it gets a duplicate of its own, which it always closes (on
// failure and in sf_close); the descriptor the caller gave stays the caller's.
SNDFILE* OpenOnDuplicate(int fd, int mode, SF_INFO* info) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return sf_open_fd(copy, mode, info, SF_TRUE);
}

}  // namespace

SoundFile::SoundFile(const std::string& path) : name_(path) {
  // Opened once, here, and read only through this descriptor: a FIFO or a
  // `<(...)` path gives its bytes once, so a second open would lose them (or
  // wait for a writer that never comes). The system's own words for a
  // missing file are clearer than libsndfile's.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw CliError::Usage(path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = errno;
    close(fd);
    throw CliError::Usage(path + ": " + (S_ISDIR(st.st_mode) ? std::string("is a directory") : std::strerror(error)));
  }
  if (isatty(fd)) {
    close(fd);
    throw CliError::Usage(path + ": is a terminal; give INPUT a file name");
  }
  OpenRead(fd, true);
}

SoundFile::SoundFile(int fd, const std::string& name) : name_(name) {
  if (isatty(fd)) {
    throw CliError::Usage(name +
                          " is a terminal; pipe audio into the tool (sox ... | veltrane - OUT) or give INPUT "
                          "a file name");
  }
  OpenRead(fd, false);
}

void SoundFile::OpenRead(int fd, bool owned) {
  struct stat st;
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // libsndfile takes the descriptor's position as the file's start.
  const off_t at = regular_ ? lseek(fd, 0, SEEK_CUR) : -1;
  base_ = at > 0 ? static_cast<int64_t>(at) : 0;
  readFd_ = fd;
  ownsFd_ = owned;
  file_ = OpenOnDuplicate(fd, SFM_READ, &info_);
  if (file_ == nullptr) {
    const std::string message =
        regular_ ? name_ + ": unsupported or unreadable audio file (" + sf_strerror(nullptr) + ")" : PipeRefusal(name_);
    if (ownsFd_) close(fd);
    readFd_ = -1;
    throw CliError::Usage(message);
  }
}

SoundFile::SoundFile(int fd, const SF_INFO& format, const std::string& name)
    : info_(format), name_(name), writeFd_(fd) {
  file_ = OpenOnDuplicate(fd, SFM_WRITE, &info_);
  if (file_ == nullptr) throw CliError::Io(name + ": cannot write (" + sf_strerror(nullptr) + ")");
  // Anything beyond full scale saturates instead of wrapping around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A float WAV's or AIFF's PEAK chunk carries the time it was written, so
  // the same command would give a different file each time; the peaks it
  // holds are in the summary line anyway.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFile::~SoundFile() {
  if (file_ != nullptr) sf_close(file_);
  if (ownsFd_ && readFd_ >= 0) close(readFd_);
}

// After an error the frames already delivered still count. With 4096 frames read before and 100 in
// the failing call, it returns 100 and sets ended_, and the next read gives 0 without calling the
// decoder again.
int64_t SoundFile::CheckRead(sf_count_t got) {
  if (sf_error(file_) != SF_ERR_NO_ERROR) {
    if (framesRead_ + got <= 0) throw CliError::Usage(name_ + ": read error (" + sf_strerror(file_) + ")");
    readError_ = sf_strerror(file_);
    ended_ = true;
  }
  if (got > 0) framesRead_ += got;
  return got < 0 ? 0 : got;
}

// Call it before the first write; libsndfile ignores the switch once audio has been written.
void SoundFile::AllowRf64Downgrade() {
  sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

void SoundFile::CheckWrite(sf_count_t written, int64_t count) {
  if (written != count || sf_error(file_) != SF_ERR_NO_ERROR) {
    const int error = errno;
    if (error == EPIPE) throw CliError::Quiet();
    std::string reason = sf_strerror(file_);
    if (error != 0) reason = std::strerror(error);
    throw CliError::Io(name_ + ": write failed (" + reason + ")");
  }
  framesWritten_ += count;
}

// The buffer needs room for count times the channel count, as libsndfile counts whole frames here.
int64_t SoundFile::ReadShort(int16_t* frames, int64_t count) {
  if (ended_) return 0;
  return CheckRead(sf_readf_short(file_, frames, count));
}
int64_t SoundFile::ReadInt(int32_t* frames, int64_t count) {
  if (ended_) return 0;
  return CheckRead(sf_readf_int(file_, frames, count));
}
int64_t SoundFile::ReadFloat(float* frames, int64_t count) {
  if (ended_) return 0;
  return CheckRead(sf_readf_float(file_, frames, count));
}

void SoundFile::WriteShort(const int16_t* frames, int64_t count) {
  // A value left by an earlier call would otherwise be reported as the cause of this write's
  // failure.
  errno = 0;
  CheckWrite(sf_writef_short(file_, frames, count), count);
}

void SoundFile::WriteInt(const int32_t* frames, int64_t count) {
  errno = 0;
  CheckWrite(sf_writef_int(file_, frames, count), count);
}

void SoundFile::WriteFloat(const float* frames, int64_t count) {
  errno = 0;
  CheckWrite(sf_writef_float(file_, frames, count), count);
}

void SoundFile::Close() {
  // libsndfile's FLAC and MP3 writers write their headers with the first
  // frames: with none, the file would be empty, which no reader takes for an
  // empty stream. (The Ogg writers have written theirs already; asking again
  // would write a second set.)
  const int32_t major = info_.format & SF_FORMAT_TYPEMASK;
  if (writeFd_ >= 0 && framesWritten_ == 0 && (major == SF_FORMAT_FLAC || major == SF_FORMAT_MPEG)) {
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }
  SNDFILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const int result = sf_close(file);
  if (result != 0) {
    const int error = errno;
    if (error == EPIPE) throw CliError::Quiet();
    throw CliError::Io(name_ + ": write failed (" + (error != 0 ? std::strerror(error) : sf_error_number(result)) +
                       ")");
  }
  if (writeFd_ >= 0) {
    ClearPeakTime();
    FixOggSerial();
  }
}

namespace {

// The CRC of an Ogg page: polynomial 0x04C11DB7, no reflection, starting
// from 0, over the whole page with its CRC field zeroed.
uint32_t OggCrc(const uint8_t* bytes, size_t length) {
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int32_t bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    return table;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ bytes[i]) & 0xFFu];
  return crc;
}

}  // namespace

// libsndfile gives every Ogg stream it writes a serial number drawn from the
// clock, so the same run would give a different file each time. In a file
// the serial is replaced by one derived from the pages themselves (the same
// audio and settings, the same serial; different audio, another one) and
// every page's CRC is computed again. A pipe's stream keeps libsndfile's.
void SoundFile::FixOggSerial() {
  if ((info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) return;
  struct stat st;
  if (fstat(writeFd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  constexpr size_t kHeader = 27;
  constexpr size_t kSerialAt = 14;
  constexpr size_t kCrcAt = 22;
  constexpr size_t kSegmentsAt = 26;
  std::vector<uint8_t> page;
  // Reads the page at `at` into `page`; false at the end or on anything
  // that is not a page (the file is then left as libsndfile wrote it).
  auto readPage = [&](off_t at) {
    page.resize(kHeader);
    if (pread(writeFd_, page.data(), kHeader, at) != static_cast<ssize_t>(kHeader)) return false;
    if (std::memcmp(page.data(), "OggS", 4) != 0) return false;
    const size_t segments = page[kSegmentsAt];
    page.resize(kHeader + segments);
    if (pread(writeFd_, page.data() + kHeader, segments, at + static_cast<off_t>(kHeader)) !=
        static_cast<ssize_t>(segments))
      return false;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page[kHeader + i];
    const size_t head = page.size();
    page.resize(head + body);
    return pread(writeFd_, page.data() + head, body, at + static_cast<off_t>(head)) == static_cast<ssize_t>(body);
  };
  auto clearSerialAndCrc = [&]() {
    std::memset(page.data() + kSerialAt, 0, 4);
    std::memset(page.data() + kCrcAt, 0, 4);
  };
  // First pass: the serial, from every page with its serial and CRC zeroed.
  uint32_t serial = 0;
  off_t at = 0;
  while (at < st.st_size) {
    if (!readPage(at)) return;
    clearSerialAndCrc();
    serial = OggCrc(page.data(), page.size()) ^ (serial * 0x9E3779B1u);
    at += static_cast<off_t>(page.size());
  }
  if (at != st.st_size) return;
  // Second pass: the serial and the CRC written into every page.
  at = 0;
  while (at < st.st_size) {
    if (!readPage(at)) return;
    clearSerialAndCrc();
    for (size_t i = 0; i < 4; ++i) page[kSerialAt + i] = static_cast<uint8_t>(serial >> (8 * i));
    const uint32_t crc = OggCrc(page.data(), page.size());
    for (size_t i = 0; i < 4; ++i) page[kCrcAt + i] = static_cast<uint8_t>(crc >> (8 * i));
    if (pwrite(writeFd_, page.data(), kCrcAt + 4, at) != static_cast<ssize_t>(kCrcAt + 4)) {
      throw CliError::Io(name_ + ": write failed (" + std::strerror(errno) + ")");
    }
    at += static_cast<off_t>(page.size());
  }
}

// libsndfile writes an RF64 file's PEAK chunk (and one in a WAV that began as
// RF64) whatever SFC_SET_ADD_PEAK_CHUNK says, stamped with the time of
// writing. Its stamp is set to 0 here, so the same run gives the same bytes.
void SoundFile::ClearPeakTime() {
  const int32_t major = info_.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) return;
  struct stat st;
  if (fstat(writeFd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  constexpr int32_t kMaxChunks = 16;
  constexpr off_t kChunkHeader = 8;
  constexpr off_t kStampAt = 12;  // after the chunk header and the version word
  uint8_t head[12];
  if (pread(writeFd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return;
  if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return;
  off_t at = sizeof head;
  for (int32_t i = 0; i < kMaxChunks; ++i) {
    uint8_t chunk[kChunkHeader];
    if (pread(writeFd_, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) return;
    const uint32_t size = static_cast<uint32_t>(chunk[4]) | static_cast<uint32_t>(chunk[5]) << 8 |
                          static_cast<uint32_t>(chunk[6]) << 16 | static_cast<uint32_t>(chunk[7]) << 24;
    if (std::memcmp(chunk, "data", 4) == 0) return;
    if (std::memcmp(chunk, "PEAK", 4) == 0 && size >= kStampAt - kChunkHeader + 4) {
      const uint8_t zero[4] = {0, 0, 0, 0};
      if (pwrite(writeFd_, zero, sizeof zero, at + kStampAt) != static_cast<ssize_t>(sizeof zero))
        throw CliError::Io(name_ + ": write failed (" + std::strerror(errno) + ")");
      return;
    }
    at += kChunkHeader + static_cast<off_t>(size) + static_cast<off_t>(size & 1u);
  }
}

}  // namespace veltrane
