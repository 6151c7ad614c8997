#pragma once
// SettingsFile: a settings record on disk, the same 104 bytes the filter
// hands its host to persist. Loading checks the length, the size field and
// the record id and names the problem; saving goes through a temporary file,
// so an existing record is replaced whole or not at all.
#include <string>

#include "engine/ParamBlock.h"

namespace veltrane {

class SettingsFile {
 public:
  // Throws CliError: exit status 2 for a missing, unreadable or foreign file.
  static ParamBlock Load(const std::string& path);
  // Throws CliError: exit status 1 when the record cannot be written.
  static void Save(const std::string& path, const ParamBlock& params);
};

}  // namespace veltrane
