#pragma once
// FileIdentity: whether two paths name the same file, so the tool never
// writes its result over the audio it is still reading. Spelling alone does
// not decide it: "a.wav", "./a.wav", a symbolic link and a hard link all
// name one file, so paths are compared resolved, and existing files by
// device and inode.
#include <string>

namespace veltrane {

class FileIdentity {
 public:
  static bool Same(const std::string& a, const std::string& b);

 private:
  // The absolute, link-free form of a path whose last element may not exist
  // yet (its directory must); empty when even that cannot be resolved.
  static std::string Resolve(const std::string& path);
};

}  // namespace veltrane
