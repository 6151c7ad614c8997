/*
 * Decides whether two paths name the same file, by device and inode when both exist and otherwise
 * by their resolved paths.
 */
#include "cli/FileIdentity.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace veltrane {

std::string FileIdentity::Resolve(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  // realpath fails for a file not yet created, so its directory is resolved and the last component
  // put back on.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(dir.c_str(), buffer) == nullptr) return std::string();
  const std::string resolvedDir = buffer;
  return (resolvedDir == "/" ? "" : resolvedDir) + "/" + base;
}

bool FileIdentity::Same(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  const std::string ra = Resolve(a);
  // Two paths that cannot be resolved both come back empty, which must not count as a match.
  return !ra.empty() && ra == Resolve(b);
}

}  // namespace veltrane
