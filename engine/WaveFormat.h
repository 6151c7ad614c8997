#pragma once
// The wave format the engine reads: the same 18-byte layout as the platform's
// WAVEFORMATEX, so the filter copies its records in and out byte for byte.
#include <cstdint>

namespace veltrane {

#pragma pack(push, 1)
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};
#pragma pack(pop)

static_assert(sizeof(WaveFormat) == 18, "WaveFormat must match WAVEFORMATEX");

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace veltrane
