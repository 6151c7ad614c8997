/*
 * Reads settings into a ParamBlock and writes them back out as a binary record or as preset text.
 * Load tries the record first and the text second, and builds its refusal from the record's
 * status. Save and SavePreset differ only in how they make the bytes; both then go to standard
 * output or through WriteWhole, and WriteAll does the writing in each case.
 */
#include "cli/SettingsFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/CliError.h"
#include "cli/OutputTarget.h"
#include "cli/TempOutput.h"
#include "engine/ParamRecord.h"
#include "engine/PresetText.h"

namespace veltrane {

namespace {

// write may take only part of the bytes, so the loop resumes at the first unwritten one and
// retries after a signal. A return of 0 sets no errno and could repeat forever, so it is reported
// as EIO.
void WriteAll(int fd, const std::string& bytes, const std::string& what) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CliError::Io(what + ": " + std::strerror(n < 0 ? errno : EIO));
    written += static_cast<size_t>(n);
  }
}

}  // namespace

ParamBlock SettingsFile::Load(const std::string& path, std::vector<std::string>* warnings) {
  const std::string what = "--settings " + path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError::Usage(what + ": " + std::strerror(errno));
  // One byte more than the largest preset, so a longer file is seen as such
  // without reading all of it.
  std::vector<uint8_t> bytes(PresetText::kMaxBytes + 1);
  const size_t length = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) throw CliError::Usage(what + ": " + std::strerror(error == 0 ? EIO : error));
  bytes.resize(length);

  ParamBlock params;
  const ParamRecordStatus status = ParamRecord::Parse(bytes.data(), length, &params);
  if (status == ParamRecordStatus::Ok) return params;

  if (length > 0 && PresetText::LooksLikeText(bytes.data(), length)) {
    // The buffer's one spare byte makes this possible: a length of kMaxBytes + 1 means that the
    // file passes the limit, not how long it is.
    if (length > PresetText::kMaxBytes) {
      throw CliError::Usage(what + ": longer than any preset (" + std::to_string(PresetText::kMaxBytes / 1024) +
                            " KiB); is it the right file?");
    }
    std::vector<PresetText::Message> found;
    PresetText::Message failure;
    if (!PresetText::Parse(std::string(bytes.begin(), bytes.end()), path, &params, &found, &failure)) {
      throw CliError::Usage("--settings " + failure.text);
    }
    for (const PresetText::Message& m : found) warnings->push_back("--settings " + m.text);
    return params;
  }

  // Binary: say what is wrong with it as a record, the only binary form.
  std::string detail = ParamRecord::Describe(status);
  if (status == ParamRecordStatus::WrongLength) {
    // No number for a longer file, since length stops at the size of the read buffer.
    detail += length > ParamRecord::kSize ? "; the file is longer" : "; the file has " + std::to_string(length);
  }
  throw CliError::Usage(what + ": " + detail + ", nor a text preset (NAME = VALUE lines)");
}

void SettingsFile::WriteWhole(const std::string& option, const std::string& path, const std::string& bytes) {
  // A FIFO or a device is written in place, never replaced; a link's target
  // is replaced whole, and the link stays.
  const OutputTarget target = OutputTarget::Find(path);
  if (target.Streamed()) {
    const int fd = target.OpenStream();
    // The descriptor belongs to this function, so it is closed on a failed write as well, before
    // the error goes on to the caller.
    try {
      WriteAll(fd, bytes, option + " " + path);
    } catch (...) {
      close(fd);
      throw;
    }
    // Some write errors show up only at close, so its result counts as part of the write.
    if (close(fd) != 0) throw CliError::Io(option + " " + path + ": " + std::strerror(errno));
    return;
  }
  TempOutput out(target.resolved);
  WriteAll(out.Fd(), bytes, option + " " + path);
  // Comes last: if WriteAll throws, the commit is never reached and the existing file keeps its
  // contents.
  out.Commit();
}

void SettingsFile::Save(const std::string& path, const ParamBlock& params) {
  uint8_t bytes[ParamRecord::kSize];
  ParamRecord::Serialise(params, bytes);
  // Built from a pointer range, so zero bytes inside the record do not cut it short.
  const std::string record(bytes, bytes + sizeof bytes);
  if (path == "-") {
    WriteAll(STDOUT_FILENO, record, "--save-settings standard output");
    return;
  }
  WriteWhole("--save-settings", path, record);
}

void SettingsFile::SavePreset(const std::string& path, const ParamBlock& params,
                              const std::vector<std::string>& header) {
  const std::string text = PresetText::Format(params, header);
  if (path == "-") {
    WriteAll(STDOUT_FILENO, text, "--save-preset standard output");
    return;
  }
  WriteWhole("--save-preset", path, text);
}

}  // namespace veltrane
