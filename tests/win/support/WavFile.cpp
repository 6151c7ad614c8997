/*
 * Builds a WAV file in memory and writes it in one go, and loads one whole to parse it. Write puts
 * the RIFF header before a fmt and a data chunk; Read checks that header, then walks the chunks by
 * their sizes and picks out these two. Both use the same little-endian size fields.
 */
#include "WavFile.h"

#include <cstddef>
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
  // Lowest byte first on any host: 0x00010002 becomes 02 00 01 00.
  for (int32_t shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (int32_t i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<size_t>(i)];
  return value;
}

}  // namespace

bool WavFile::Write(const std::wstring& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& data) {
  const uint32_t formatSize = format.wFormatTag == WAVE_FORMAT_PCM ? kPcmFormatChunkSize : kExtendedFormatChunkSize;
  std::vector<uint8_t> file;
  Append(file, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 1000 data bytes of PCM give 4 + 8 + 16 + 8 +
  // 1000 = 1036 in a file of 1044.
  AppendU32(file,
            kRiffHeaderRest + kChunkHeaderSize + formatSize + kChunkHeaderSize + static_cast<uint32_t>(data.size()));
  Append(file, "WAVE", 4);
  Append(file, "fmt ", 4);
  AppendU32(file, formatSize);
  WAVEFORMATEX record = format;
  // No extra format bytes follow the record, so the 18-byte form must say 0; the 16-byte form ends
  // before this field.
  record.cbSize = 0;
  Append(file, &record, formatSize);
  Append(file, "data", 4);
  AppendU32(file, static_cast<uint32_t>(data.size()));
  Append(file, data.data(), data.size());

  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // Closing comes first so it happens even after a short write, and its failure counts because
  // buffered bytes may only be written then.
  return std::fclose(out) == 0 && written;
}

bool WavFile::Read(const std::wstring& path, WAVEFORMATEX* format, std::vector<uint8_t>* data) {
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return false;
  std::vector<uint8_t> file;
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) file.insert(file.end(), buffer, buffer + got);
  std::fclose(in);

  const size_t headerBytes = 4 + 4 + kRiffHeaderRest;
  // The length test must stay first, as the others read up to byte 12. The stated size must match
  // exactly, so bytes appended after the RIFF data are refused.
  if (file.size() < headerBytes || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "WAVE", 4) != 0 ||
      U32At(file, 4) != file.size() - 8) {
    return false;
  }
  bool haveFormat = false;
  bool haveData = false;
  for (size_t at = headerBytes; at + kChunkHeaderSize <= file.size();) {
    const uint32_t size = U32At(file, at + 4);
    const size_t body = at + kChunkHeaderSize;
    // The loop condition keeps body within the file, so this subtraction cannot wrap, whereas
    // adding size to body could on a 32-bit size_t.
    if (size > file.size() - body) return false;
    if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= kPcmFormatChunkSize) {
      *format = WAVEFORMATEX{};
      // A longer chunk is cut to the structure: of 40 bytes only the first 18 are kept.
      std::memcpy(format, &file[body], size < sizeof *format ? size : sizeof *format);
      if (size < kExtendedFormatChunkSize) format->cbSize = 0;
      haveFormat = true;
    } else if (std::memcmp(&file[at], "data", 4) == 0) {
      data->assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                   file.begin() + static_cast<std::ptrdiff_t>(body + size));
      haveData = true;
    }
    // Chunks start on even offsets: a size of 5 moves on by 6. Unknown chunks are passed over the
    // same way, and a repeated one replaces the earlier.
    at = body + size + (size & 1u);
  }
  return haveFormat && haveData;
}
