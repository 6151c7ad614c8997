/*
 * Existing files are matched by device and inode, missing ones by a resolved path. Same answers
 * for one pair of paths, while CheckNoClash reduces each read and write to an Identity and
 * compares those, throwing at the first match. Both look at the file system as it is at the call,
 * so a file created or replaced afterwards is not taken into account.
 */
#include "cli/FileIdentity.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "cli/CliError.h"
#include "cli/OutputTarget.h"

namespace veltrane {

std::string FileIdentity::Resolve(const std::string& path) {
  // realpath fails when the last element is missing, so the directory is resolved alone and the
  // name put back: with "/tmp" a real directory, "/tmp/./new.wav" gives "/tmp/new.wav".
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(dir.c_str(), buffer) == nullptr) return std::string();
  const std::string resolvedDir = buffer;
  // For the root the prefix is dropped, so "/new.wav" does not become "//new.wav".
  return (resolvedDir == "/" ? "" : resolvedDir) + "/" + base;
}

bool FileIdentity::Same(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // Reached when at least one stat failed; two unresolvable paths both give an empty string, which
  // must not count as a match.
  const std::string ra = Resolve(a);
  return !ra.empty() && ra == Resolve(b);
}

namespace {

struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // when it does not exist yet
  bool operator==(const Identity& o) const {
    // An existing file never equals a missing one, and an empty `resolved` equals nothing, not
    // even another empty one.
    if (exists != o.exists) return false;
    return exists ? device == o.device && inode == o.inode : !resolved.empty() && resolved == o.resolved;
  }
};

std::string Describe(const NamedFile& file) {
  const std::string named = file.fd >= 0 ? file.role + " (" + file.path + ")" : file.role + " " + file.path;
  return file.about.empty() ? named : named + " (" + file.about + ")";
}

}  // namespace

void FileIdentity::CheckNoClash(const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes) {
  auto identify = [](const NamedFile& file) {
    Identity id;
    struct stat st;
    // The descriptor takes precedence, as `path` is then no name to look up; if fstat fails, the
    // identity stays empty and matches nothing.
    if (file.fd >= 0 ? fstat(file.fd, &st) == 0 : stat(file.path.c_str(), &st) == 0) {
      id.exists = true;
      id.device = st.st_dev;
      id.inode = st.st_ino;
    } else if (file.fd < 0) {
      // Its folder may not exist yet either (a batch's --output-dir is made
      // later): then the path's own absolute form has to do.
      const std::string followed = OutputTarget::FollowLinks(file.path);
      // Links are followed first because Resolve would keep a dangling link's own name.
      id.resolved = Resolve(followed);
      if (id.resolved.empty()) id.resolved = std::filesystem::absolute(followed).lexically_normal().string();
    }
    return id;
  };
  std::vector<Identity> readIds;
  for (const NamedFile& r : reads) readIds.push_back(identify(r));
  std::vector<Identity> writeIds;
  for (size_t w = 0; w < writes.size(); ++w) {
    const Identity id = identify(writes[w]);
    // Reads are not compared with each other: reading one file twice does no harm.
    for (size_t r = 0; r < reads.size(); ++r) {
      if (id == readIds[r]) {
        throw CliError::Usage(Describe(writes[w]) + " is the same file as " + Describe(reads[r]) +
                              ": writing it would destroy what is read; choose another file name");
      }
    }
    for (size_t earlier = 0; earlier < writeIds.size(); ++earlier) {
      if (id == writeIds[earlier]) {
        throw CliError::Usage(Describe(writes[earlier]) + " and " + Describe(writes[w]) +
                              " are the same file; each output needs a file of its own");
      }
    }
    // Added after the comparison, so a write is never matched with itself.
    writeIds.push_back(id);
  }
}

}  // namespace veltrane
