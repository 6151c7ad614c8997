#pragma once
// Wave formats for tests: PCM or float, any channel count and rate.
#include "engine/WaveFormat.h"

namespace veltrane {
namespace test {

inline WaveFormat MakeFormat(uint16_t bits, uint16_t channels, uint32_t rate) {
  WaveFormat f;
  f.formatTag = bits == 32 ? kFormatIeeeFloat : kFormatPcm;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

}  // namespace test
}  // namespace veltrane
