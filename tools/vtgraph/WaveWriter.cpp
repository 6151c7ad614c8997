/*
 * Builds a WAV file in a temporary file beside its destination and moves it into place only when
 * complete. The constructor writes a header with zero sizes and remembers where those fields lie;
 * Append adds data behind it, and Commit fills in the sizes, closes the file and renames it. The
 * first write error is kept in error_, which Commit throws. Unless Commit succeeds, the destructor
 * deletes the temporary file.
 */
#include "tools/vtgraph/WaveWriter.h"

#include <mmreg.h>

#include <cstring>

#include "tools/vtgraph/ToolError.h"
#include "tools/vtgraph/WideText.h"

namespace vtgraph {

namespace {

constexpr uint32_t kPcmFormatBytes = 16;     // WAVEFORMAT + wBitsPerSample: no cbSize for plain PCM
constexpr uint32_t kFormatRecordBytes = 18;  // WAVEFORMATEX with cbSize
constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kFactBytes = 4;
constexpr uint64_t kMaxRiffBytes = 0xFFFFFFFFull;

void AppendTag(std::vector<uint8_t>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

// Lowest byte first, as RIFF wants it: 16 becomes 10 00 00 00 in hex.
void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A root keeps its slash: "C:\a.wav" gives "C:\", because "C:" alone would mean the current
// directory of that drive. "out\a.wav" gives "out", and a bare name gives ".".
std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Call it straight after the failing function, before another API call can replace the error code.
std::string LastError() {
  return WideText::Hresult(HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace

WaveWriter::WaveWriter(const std::wstring& finalPath, const std::vector<uint8_t>& format) : finalPath_(finalPath) {
  const std::string name = WideText::ToUtf8(finalPath);
  if (format.size() < kPcmFormatBytes) throw ToolError::Failure(name + ": the output media type has no wave format");
  WAVEFORMATEX record = {};
  std::memcpy(&record, format.data(), format.size() < sizeof record ? format.size() : sizeof record);
  // A block shorter than 18 bytes holds no complete cbSize, so it counts as zero.
  if (format.size() < kFormatRecordBytes) record.cbSize = 0;
  blockAlign_ = record.nBlockAlign;
  pcm_ = record.wFormatTag == WAVE_FORMAT_PCM && record.cbSize == 0;

  // The record as it goes into the fmt chunk: its extra bytes only as far as
  // the format block really holds them.
  std::vector<uint8_t> fmt;
  if (pcm_) {
    fmt.assign(format.begin(), format.begin() + kPcmFormatBytes);
  } else {
    size_t extra = record.cbSize;
    if (kFormatRecordBytes + extra > format.size()) extra = format.size() - kFormatRecordBytes;
    fmt.assign(format.begin(), format.begin() + static_cast<std::ptrdiff_t>(kFormatRecordBytes + extra));
    const uint16_t cbSize = static_cast<uint16_t>(extra);
    std::memcpy(&fmt[16], &cbSize, sizeof cbSize);
    if (fmt.size() % 2 != 0) fmt.push_back(0);  // chunks are word aligned
  }

  std::vector<uint8_t> header;
  AppendTag(header, "RIFF");
  AppendU32(header, 0);  // filled in by Commit
  AppendTag(header, "WAVE");
  AppendTag(header, "fmt ");
  AppendU32(header, static_cast<uint32_t>(fmt.size()));
  header.insert(header.end(), fmt.begin(), fmt.end());
  if (!pcm_) {
    AppendTag(header, "fact");
    AppendU32(header, kFactBytes);
    factOffset_ = static_cast<uint32_t>(header.size());
    AppendU32(header, 0);
  }
  AppendTag(header, "data");
  // With 16-byte PCM the data size field lies at 40 and samples start at 44. With an 18-byte
  // record the fact value is at 46, the data size at 54 and samples start at 58.
  dataOffset_ = static_cast<uint32_t>(header.size());
  AppendU32(header, 0);

  // Same directory as the destination, because the final rename is not allowed to copy across
  // volumes.
  const std::wstring directory = DirectoryOf(finalPath);
  wchar_t temp[MAX_PATH + 1] = {};
  if (GetTempFileNameW(directory.c_str(), L"vtg", 0, temp) == 0) {
    const std::string reason = LastError();
    throw ToolError::Failure(name + ": cannot create a file in " + WideText::ToUtf8(directory) + ": " + reason);
  }
  tempPath_ = temp;
  file_ = CreateFileW(tempPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    const std::string reason = LastError();
    // A throwing constructor never reaches the destructor, so the temporary file has to be removed
    // here.
    Discard();
    throw ToolError::Failure(name + ": cannot write " + WideText::ToUtf8(tempPath_) + ": " + reason);
  }
  if (!WriteAt(0, header.data(), static_cast<uint32_t>(header.size()))) {
    const std::string reason = error_;
    Discard();
    throw ToolError::Failure(reason);
  }
}

WaveWriter::~WaveWriter() {
  if (!committed_) Discard();
}

// Whole frames only: 10 bytes at a block alignment of 4 count as 2. A zero alignment gives 0
// instead of a division by zero.
uint32_t WaveWriter::Frames() const {
  return blockAlign_ != 0 ? static_cast<uint32_t>(dataBytes_ / blockAlign_) : 0;
}

// Takes an absolute offset, so Commit can return to the header fields after the data has been
// written.
bool WaveWriter::WriteAt(uint64_t offset, const void* data, uint32_t length) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) || !WriteFile(file_, data, length, &written, nullptr) ||
      written != length) {
    const std::string reason = written != length && GetLastError() == ERROR_SUCCESS ? "short write" : LastError();
    // A later failure does not replace the first message.
    if (error_.empty()) error_ = WideText::ToUtf8(finalPath_) + ": write failed: " + reason;
    return false;
  }
  return true;
}

bool WaveWriter::Append(const uint8_t* data, uint32_t length) {
  if (Failed()) return false;
  if (length == 0) return true;
  // For a 44-byte header the test below allows up to 4294967258 data bytes: 44 + data + 1 - 8 must
  // fit in 32 bits.
  const uint64_t headerBytes = dataOffset_ + 4;
  // The RIFF size counts everything after its own field, a pad byte included.
  if (headerBytes + dataBytes_ + length + 1 - kChunkHeaderBytes > kMaxRiffBytes) {
    error_ = WideText::ToUtf8(finalPath_) + ": the output is too long for a WAV file (4 GiB)";
    return false;
  }
  if (!WriteAt(headerBytes + dataBytes_, data, length)) return false;
  // Advanced only after a full write, so the sizes stored by Commit cover just the data accepted
  // here.
  dataBytes_ += length;
  return true;
}

void WaveWriter::Commit() {
  if (Failed()) throw ToolError::Failure(error_);
  const std::string name = WideText::ToUtf8(finalPath_);
  const uint64_t headerBytes = dataOffset_ + 4;
  uint64_t end = headerBytes + dataBytes_;
  // The pad byte counts in the RIFF size but not in the data size: 5 bytes of PCM data end at 49,
  // are padded to 50, and give a RIFF size of 42 and a data size of 5.
  if (dataBytes_ % 2 != 0) {
    const uint8_t pad = 0;
    if (!WriteAt(end, &pad, 1)) throw ToolError::Failure(error_);
    ++end;
  }
  // Neither cast loses bits, thanks to the limit Append enforces.
  const uint32_t riffBytes = static_cast<uint32_t>(end - kChunkHeaderBytes);
  const uint32_t dataBytes = static_cast<uint32_t>(dataBytes_);
  const uint32_t frames = Frames();
  if (!WriteAt(4, &riffBytes, 4) || !WriteAt(dataOffset_, &dataBytes, 4) ||
      (factOffset_ != 0 && !WriteAt(factOffset_, &frames, 4))) {
    throw ToolError::Failure(error_);
  }
  if (!FlushFileBuffers(file_)) {
    const std::string reason = LastError();
    throw ToolError::Failure(name + ": " + reason);
  }
  const HANDLE file = file_;
  // Cleared before closing, so that Discard does not close the same handle again if CloseHandle
  // fails.
  file_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) {
    const std::string reason = LastError();
    throw ToolError::Failure(name + ": " + reason);
  }
  // The handle must be closed by now, as it was opened without sharing. Until this call succeeds,
  // an existing output file stays untouched.
  if (!MoveFileExW(tempPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string reason = LastError();
    throw ToolError::Failure(name + ": cannot rename the finished file into place: " + reason);
  }
  committed_ = true;
}

// Resets the handle and the path as it goes, so a repeated call does nothing.
void WaveWriter::Discard() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (!tempPath_.empty()) DeleteFileW(tempPath_.c_str());
  tempPath_.clear();
}

}  // namespace vtgraph
