#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes a canonical RIFF WAVE file (fmt chunk of 16 bytes for PCM, 18 for
// other tags, then one data chunk) so the runtime's parser has a real file.
class WavFile {
 public:
  static bool Write(const std::wstring& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& data);
  WavFile() = delete;
};
