/*
 * Moves float samples to and from one descriptor as raw bytes in memory layout. Append and Read
 * share its file offset, so all appends come first, then Rewind, then reads. System call failures
 * there end in Fail, which throws.
 */
#include "cli/FloatCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/CliError.h"

namespace veltrane {

FloatCapture::FloatCapture() {
  const char* tmp = std::getenv("TMPDIR");
  dir_ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#ifdef O_TMPFILE
  fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // Reached with fd_ still -1 when O_TMPFILE is undefined or its open failed.
  if (fd_ < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string pattern = dir_ + "/veltrane-loudness-XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) Fail("cannot create a temporary file", errno);
    // The open descriptor keeps the data alive until close.
    unlink(name.data());
  }
}

FloatCapture::~FloatCapture() {
  if (fd_ >= 0) close(fd_);
}

void FloatCapture::Fail(const std::string& what, int error) const {
  throw CliError::Io(dir_ + ": " + what + " for the loudness pass (" + std::strerror(error) + ")");
}

void FloatCapture::Append(const float* samples, size_t count) {
  const char* bytes = reinterpret_cast<const char*>(samples);
  size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = write(fd_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so it is reported as a full disk.
    if (n <= 0) Fail("cannot write the temporary file", n < 0 ? errno : ENOSPC);
    bytes += n;
    left -= static_cast<size_t>(n);
  }
}

void FloatCapture::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) Fail("cannot rewind the temporary file", errno);
}

size_t FloatCapture::Read(float* samples, size_t count) {
  char* bytes = reinterpret_cast<char*>(samples);
  const size_t wanted = count * sizeof(float);
  size_t got = 0;
  // Short reads are joined: for 4096 bytes wanted and 4000 got, the next call asks for 96.
  while (got < wanted) {
    const ssize_t n = read(fd_, bytes + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read the temporary file", errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got / sizeof(float);
}

}  // namespace veltrane
