/*
 * Assembles the header in memory by appending each field in file order, least significant byte
 * first whatever the host's byte order. The result is 44 bytes in the RIFF form and 80 with the
 * ds64 chunk, and it ends right after the data chunk's size, so the samples must follow directly.
 */
#include "cli/WavStreamHeader.h"

#include <cstddef>

namespace veltrane {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint32_t kFmtSize = 16;
// Three 64-bit sizes and the 32-bit table length: 3 * 8 + 4.
constexpr uint32_t kDs64Size = 28;
constexpr uint32_t kPlaceholder = 0xFFFFFFFFu;
constexpr uint64_t kUnknown64 = 0x7FFFFFFFFFFFFFFFull;
constexpr int32_t kBitsPerByte = 8;
constexpr size_t kMaxHeaderBytes = 80;

void Put(std::vector<uint8_t>* out, const char* fourcc) {
  for (int32_t i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(fourcc[i]));
}
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::vector<uint8_t> WavStreamHeader::Build(int32_t channels, int32_t sampleRate, int32_t bytesPerSample,
                                            bool floatSamples, int64_t frames, bool rf64) {
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bytesPerSample);
  const uint64_t dataBytes = frames < 0 ? 0 : static_cast<uint64_t>(frames) * blockAlign;
  // Chunks are padded to an even length; the pad byte counts in the RIFF size but not in the data
  // size. Three mono 8-bit frames give dataBytes 3, pad 1 and riffBytes 36 + 3 + 1 = 40.
  const uint64_t pad = dataBytes & 1u;
  const uint32_t headerAfterRiff = 4 + (rf64 ? 8 + kDs64Size : 0) + 8 + kFmtSize + 8;
  const uint64_t riffBytes = headerAfterRiff + dataBytes + pad;

  std::vector<uint8_t> out;
  out.reserve(kMaxHeaderBytes);
  Put(&out, rf64 ? "RF64" : "RIFF");
  // Without rf64 the cast keeps only the low 32 bits, so the caller must choose rf64 once
  // riffBytes no longer fits.
  Put32(&out, rf64 || frames < 0 ? kPlaceholder : static_cast<uint32_t>(riffBytes));
  Put(&out, "WAVE");
  if (rf64) {
    Put(&out, "ds64");
    Put32(&out, kDs64Size);
    // Unknown: the largest signed sizes, which readers take as "until the
    // end" (an all-ones word reads as negative to most of them).
    Put64(&out, frames < 0 ? kUnknown64 : riffBytes);
    Put64(&out, frames < 0 ? kUnknown64 : dataBytes);
    // Dividing keeps the frame count consistent with the unknown data size above; blockAlign must
    // be nonzero here.
    Put64(&out, frames < 0 ? kUnknown64 / blockAlign : static_cast<uint64_t>(frames));
    Put32(&out, 0);  // no table of other chunk sizes
  }
  Put(&out, "fmt ");
  Put32(&out, kFmtSize);
  Put16(&out, floatSamples ? kTagFloat : kTagPcm);
  Put16(&out, static_cast<uint32_t>(channels));
  Put32(&out, static_cast<uint32_t>(sampleRate));
  Put32(&out, static_cast<uint32_t>(sampleRate) * blockAlign);
  Put16(&out, blockAlign);
  Put16(&out, static_cast<uint32_t>(bytesPerSample * kBitsPerByte));
  Put(&out, "data");
  Put32(&out, rf64 || frames < 0 ? kPlaceholder : static_cast<uint32_t>(dataBytes));
  return out;
}

}  // namespace veltrane
