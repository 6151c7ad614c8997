// veltrane-democlip OUT.wav: writes the demo's default input, ten seconds of
// synthesized music as 16-bit stereo WAV at 44100 Hz. The same file on every
// run, so the demo needs nothing from outside.
#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "cli/ClipSynthesizer.h"

namespace {
constexpr int64_t kBlockFrames = 4096;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veltrane-democlip OUT.wav\n");
    return 2;
  }
  SF_INFO info = {};
  info.samplerate = veltrane::ClipSynthesizer::kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "veltrane-democlip: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  // libsndfile's float-to-16-bit conversion scales by 32767: full scale maps
  // to full scale and never wraps.
  const veltrane::ClipSynthesizer synth;
  std::vector<float> block(2 * kBlockFrames);
  for (int64_t first = 0; first < veltrane::ClipSynthesizer::kFrames; first += kBlockFrames) {
    const int64_t left = veltrane::ClipSynthesizer::kFrames - first;
    const int64_t count = left < kBlockFrames ? left : kBlockFrames;
    synth.Render(first, count, block.data());
    if (sf_writef_float(file, block.data(), count) != count) {
      std::fprintf(stderr, "veltrane-democlip: %s: %s\n", argv[1], sf_strerror(file));
      sf_close(file);
      std::remove(argv[1]);
      return 1;
    }
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "veltrane-democlip: %s: write failed\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
