#pragma once

#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes a canonical RIFF WAVE file (fmt chunk of 16 bytes for PCM, 18 for
// other tags, then one data chunk) so the runtime's parser has a real file,
// and reads one back: the fmt chunk's record (cbSize 0 when the chunk has
// none) and the data chunk, checking that every chunk lies inside the file.
class WavFile {
 public:
  static bool Write(const std::wstring& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& data);
  static bool Read(const std::wstring& path, WAVEFORMATEX* format, std::vector<uint8_t>* data);
  WavFile() = delete;
};
