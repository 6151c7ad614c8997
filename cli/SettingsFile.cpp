#include "cli/SettingsFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/CliError.h"
#include "cli/TempOutput.h"
#include "engine/ParamRecord.h"

namespace veltrane {

ParamBlock SettingsFile::Load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError::Usage("--settings " + path + ": " + std::strerror(errno));
  // One byte more than a record, so a longer file is seen as such without
  // reading all of it.
  uint8_t bytes[ParamRecord::kSize + 1];
  const size_t length = std::fread(bytes, 1, sizeof bytes, file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw CliError::Usage("--settings " + path + ": " + std::strerror(error));

  ParamBlock params;
  const ParamRecordStatus status = ParamRecord::Parse(bytes, length, &params);
  if (status != ParamRecordStatus::Ok) {
    std::string detail = ParamRecord::Describe(status);
    if (status == ParamRecordStatus::WrongLength) {
      detail += length > ParamRecord::kSize ? "; the file is longer" : "; the file has " + std::to_string(length);
    }
    throw CliError::Usage("--settings " + path + ": " + detail);
  }
  return params;
}

void SettingsFile::Save(const std::string& path, const ParamBlock& params) {
  uint8_t bytes[ParamRecord::kSize];
  ParamRecord::Serialise(params, bytes);
  TempOutput out(path);
  size_t written = 0;
  while (written < sizeof bytes) {
    const ssize_t n = write(out.Fd(), bytes + written, sizeof bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CliError::Io("--save-settings " + path + ": " + std::strerror(n < 0 ? errno : EIO));
    written += static_cast<size_t>(n);
  }
  out.Commit();
}

}  // namespace veltrane
