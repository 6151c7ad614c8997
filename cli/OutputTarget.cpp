#include "cli/OutputTarget.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/CliError.h"

namespace veltrane {

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int32_t kMaxLinks = 40;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string OutputTarget::FollowLinks(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  // A link to something that exists: the system resolves it.
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  // Something that exists but has no path (/dev/stdout on a pipe, through
  // /proc/self/fd): opening the link reaches it.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  // A dangling link: the file it names is to be made, so follow it by hand.
  std::string at = path;
  for (int32_t i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
    if (n < 0) throw CliError::Usage(path + ": " + std::strerror(errno));
    const std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) throw CliError::Usage(path + ": an empty symbolic link");
    at = next[0] == '/' ? next : DirectoryOf(at) + "/" + next;
  }
  throw CliError::Usage(path + ": " + std::strerror(ELOOP));
}

OutputTarget OutputTarget::Find(const std::string& path) {
  OutputTarget target;
  target.path = path;
  target.resolved = FollowLinks(path);
  struct stat st;
  if (stat(target.resolved.c_str(), &st) != 0) {
    // Nothing there yet: a new file (TempOutput says so if its folder is missing).
    if (errno == ENOENT) return target;
    throw CliError::Usage(path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw CliError::Usage(path + ": is a directory");
  target.type_ = st.st_mode & S_IFMT;
  target.kind = S_ISREG(st.st_mode) ? Kind::File : Kind::Stream;
  return target;
}

int OutputTarget::OpenStream() const {
  int fd = -1;
  if (type_ == S_IFSOCK) {
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (resolved.size() >= sizeof address.sun_path) {
      throw CliError::Io(path + ": the socket's path is too long to connect to");
    }
    std::memcpy(address.sun_path, resolved.c_str(), resolved.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      close(fd);
      throw CliError::Io(path + ": cannot connect to the socket: " + std::strerror(error));
    }
  } else {
    fd = open(resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) throw CliError::Io(path + ": cannot open for writing: " + std::strerror(errno));
  if (isatty(fd)) {
    close(fd);
    throw CliError::Usage(path + ": is a terminal; give OUTPUT a file name");
  }
  return fd;
}

}  // namespace veltrane
