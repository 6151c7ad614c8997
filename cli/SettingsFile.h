#pragma once
// SettingsFile: settings on disk, in either of two forms. The settings record
// is the same 104 bytes the filter hands its host to persist; the text preset
// is the readable form (PresetText) people keep and edit. Loading tells them
// apart by content, not by name: exactly one record's length with the
// record's header is a record, text is a preset, anything else is refused
// with what was expected. Saving goes through a temporary file, so an
// existing file is replaced whole or not at all.
#include <string>
#include <vector>

#include "engine/ParamBlock.h"

namespace veltrane {

class SettingsFile {
 public:
  // Throws CliError: exit status 2 for a missing, unreadable or foreign file
  // and for a preset line that does not parse (the message names the line).
  // Values a preset clamped into range are added to `warnings`.
  static ParamBlock Load(const std::string& path, std::vector<std::string>* warnings);
  // Throws CliError: exit status 1 when the record cannot be written; "-"
  // writes it to standard output.
  static void Save(const std::string& path, const ParamBlock& params);
  // Writes the text preset; "-" writes it to standard output. `header` lines
  // become the leading comment. Throws CliError (exit status 1).
  static void SavePreset(const std::string& path, const ParamBlock& params, const std::vector<std::string>& header);

 private:
  static void WriteWhole(const std::string& option, const std::string& path, const std::string& bytes);
};

}  // namespace veltrane
