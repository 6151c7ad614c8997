#pragma once
// WavStreamHeader: the header of a WAV (or RF64) file written to a pipe.
// libsndfile finishes a WAV by seeking back to fill in its sizes, which a
// pipe cannot do, so on standard output the tool writes the header itself,
// once, before the samples, and lets libsndfile write the samples as raw
// little-endian data behind it. The tool knows its output length in advance
// (input frames plus tail) whenever the input's length is known, so the sizes
// are exact; otherwise they are the streaming placeholder 0xFFFFFFFF that
// readers of piped WAV take as "until the end". Above 4 GiB the header is
// RF64's, with the 64-bit sizes in its ds64 chunk.
#include <cstdint>
#include <vector>

namespace veltrane {

class WavStreamHeader {
 public:
  static constexpr int64_t kUnknownFrames = -1;

  // `floatSamples`: IEEE float samples of `bytesPerSample` bytes, else PCM.
  static std::vector<uint8_t> Build(int32_t channels, int32_t sampleRate, int32_t bytesPerSample, bool floatSamples,
                                    int64_t frames, bool rf64);
};

}  // namespace veltrane
