#pragma once
// OutputTarget: what a path the tool is asked to write names, and so how it
// is written. A regular file (or none yet) is written beside its final name
// and renamed into place (TempOutput), so it is replaced whole or not at all.
// Anything else that exists there (a FIFO, a character or block device, a
// socket) is not a file to replace: it is opened and written in place, in
// order, as standard output is, and the formats that need seeking are
// refused for it as for a pipe. A symbolic link is followed: its target is
// what is written, the same way, and the link itself stays.
#include <sys/types.h>

#include <string>

namespace veltrane {

class OutputTarget {
 public:
  enum class Kind { File, Stream };

  // Throws CliError (exit status 2) for a directory, a link loop or a path
  // that cannot be examined.
  static OutputTarget Find(const std::string& path);

  // The path with every symbolic link at its end followed; the last one may
  // not exist yet (a dangling link names the file to create).
  static std::string FollowLinks(const std::string& path);

  Kind kind = Kind::File;
  std::string path;      // what the user named, for messages
  std::string resolved;  // what is written: the link's target for a link

  bool Streamed() const { return kind == Kind::Stream; }

  // Stream only: opens the target for writing in place (a FIFO waits for
  // its reader; a socket is connected to). Throws CliError: exit status 2
  // for a terminal, 1 when it cannot be opened. The caller closes it.
  int OpenStream() const;

 private:
  mode_t type_ = 0;
};

}  // namespace veltrane
