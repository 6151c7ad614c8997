#pragma once
// FileIdentity: whether two paths name the same file, so the tool never
// writes its result over the audio it is still reading. Spelling alone does
// not decide it: "a.wav", "./a.wav", a symbolic link and a hard link all
// name one file, so paths are compared resolved, and existing files by
// device and inode.
#include <string>
#include <utility>
#include <vector>

namespace veltrane {

// A file a run reads or writes, as its messages name it: `role` is how the
// command line gave it ("INPUT", "--settings"), `path` its name there. With
// `fd` >= 0 the file is the one open on that descriptor (standard input or
// output redirected to a file) and `path` is only its description.
struct NamedFile {
  NamedFile(std::string r, std::string p, int f = -1, std::string a = std::string())
      : role(std::move(r)), path(std::move(p)), fd(f), about(std::move(a)) {}
  std::string role;
  std::string path;
  int fd = -1;
  std::string about;  // said after the path, if not empty
};

class FileIdentity {
 public:
  static bool Same(const std::string& a, const std::string& b);

  // Throws CliError (exit status 2) naming both files when a file in
  // `writes` is one of `reads` or another of `writes`: existing files are
  // compared by device and inode (so links, "./" and FIFOs are seen
  // through), files yet to be made by their resolved paths.
  static void CheckNoClash(const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes);

 private:
  // The absolute, link-free form of a path whose last element may not exist
  // yet (its directory must); empty when even that cannot be resolved.
  static std::string Resolve(const std::string& path);
};

}  // namespace veltrane
