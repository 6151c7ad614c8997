#include "WavFile.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kPcmFormatChunkSize = 16;
constexpr uint32_t kExtendedFormatChunkSize = 18;
constexpr uint32_t kRiffHeaderRest = 4;  // "WAVE" after the RIFF size
constexpr uint32_t kChunkHeaderSize = 8;

void Append(std::vector<uint8_t>& out, const void* bytes, size_t count) {
  const auto* first = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), first, first + count);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int32_t shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool WavFile::Write(const std::wstring& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& data) {
  const uint32_t formatSize = format.wFormatTag == WAVE_FORMAT_PCM ? kPcmFormatChunkSize : kExtendedFormatChunkSize;
  std::vector<uint8_t> file;
  Append(file, "RIFF", 4);
  AppendU32(file, kRiffHeaderRest + kChunkHeaderSize + formatSize + kChunkHeaderSize +
                      static_cast<uint32_t>(data.size()));
  Append(file, "WAVE", 4);
  Append(file, "fmt ", 4);
  AppendU32(file, formatSize);
  WAVEFORMATEX record = format;
  record.cbSize = 0;
  Append(file, &record, formatSize);
  Append(file, "data", 4);
  AppendU32(file, static_cast<uint32_t>(data.size()));
  Append(file, data.data(), data.size());

  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}
