// veltrane-tone: the PipeWire test's signal and measurement.
//   veltrane-tone write FILE RATE SECONDS HZ AMPLITUDE
//     a stereo 32-bit float WAV file of one sine tone
//   veltrane-tone level FILE HZ
//     the tone's level in dB (re full scale) in each channel and, for
//     stereo, in the mid signal (L + R) / 2 (which the widener leaves
//     alone: it adds to one side what it takes from the other), from a
//     one-second window starting half a second after the signal starts
//     (past any glide and the chain's delay), so a recording with leading
//     silence of any length measures like the file it was made from.
//   veltrane-tone levels FILE HZ WINDOW
//     the tone's level in dB in the mid signal (the first channel of a mono
//     file) in consecutive windows of WINDOW seconds (a whole number of
//     periods of HZ) from the signal's onset to the end: one line each, the
//     window's start in seconds after the onset and its level, so a change
//     made while the tone plays shows where it took effect.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOnsetThreshold = 1e-3;

int Write(const char* path, int rate, double seconds, double hz, double amplitude) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t frames = static_cast<sf_count_t>(seconds * rate);
  std::vector<float> samples(static_cast<size_t>(frames) * 2);
  for (sf_count_t i = 0; i < frames; ++i) {
    const float s = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    samples[static_cast<size_t>(2 * i)] = s;
    samples[static_cast<size_t>(2 * i + 1)] = s;
  }
  const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  return ok ? 0 : 1;
}

int Level(const char* path, double hz) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const int channels = info.channels;
  std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(channels));
  const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  const size_t frames = static_cast<size_t>(got);
  size_t onset = frames;
  for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
    if (std::fabs(samples[i]) > kOnsetThreshold) {
      onset = i / static_cast<size_t>(channels);
      break;
    }
  }
  const size_t start = onset + static_cast<size_t>(info.samplerate) / 2;
  const size_t length = static_cast<size_t>(info.samplerate);
  if (onset == frames || start + length > frames) {
    std::fprintf(stderr, "%s: no second of signal to measure (%zu frames, onset at %zu)\n", path, frames, onset);
    return 1;
  }
  // The tone's amplitude by correlation with a sine and a cosine over a
  // whole number of seconds (a whole number of periods for any integer hz).
  auto measure = [&](auto sample) {
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < length; ++i) {
      const double phase = 2.0 * kPi * hz * static_cast<double>(i) / info.samplerate;
      const double x = sample(start + i);
      re += x * std::cos(phase);
      im += x * std::sin(phase);
    }
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(length);
    return 20.0 * std::log10(amplitude > 1e-12 ? amplitude : 1e-12);
  };
  const size_t stride = static_cast<size_t>(channels);
  for (size_t c = 0; c < stride; ++c) {
    std::printf("%s%.3f", c > 0 ? " " : "", measure([&](size_t i) { return samples[i * stride + c]; }));
  }
  if (channels == 2) {
    std::printf(" %.3f", measure([&](size_t i) { return 0.5 * (samples[i * 2] + samples[i * 2 + 1]); }));
  }
  std::printf("\n");
  return 0;
}

int Levels(const char* path, double hz, double window) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<float> samples(static_cast<size_t>(info.frames) * channels);
  const size_t frames = static_cast<size_t>(sf_readf_float(file, samples.data(), info.frames));
  sf_close(file);
  const double periods = hz * window;
  const size_t length = static_cast<size_t>(std::lround(window * info.samplerate));
  if (!(window > 0.0) || std::fabs(periods - std::round(periods)) > 1e-9 ||
      std::fabs(static_cast<double>(length) - window * info.samplerate) > 1e-6) {
    std::fprintf(stderr, "levels: %g s is not a whole number of periods of %g Hz in whole frames\n", window, hz);
    return 2;
  }
  auto mid = [&](size_t i) {
    return channels == 2 ? 0.5 * (samples[i * 2] + samples[i * 2 + 1]) : static_cast<double>(samples[i * channels]);
  };
  size_t onset = frames;
  for (size_t i = 0; i < frames; ++i) {
    if (std::fabs(mid(i)) > kOnsetThreshold) {
      onset = i;
      break;
    }
  }
  if (onset == frames) {
    std::fprintf(stderr, "%s: no signal\n", path);
    return 1;
  }
  for (size_t start = onset; start + length <= frames; start += length) {
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < length; ++i) {
      const double phase = 2.0 * kPi * hz * static_cast<double>(i) / info.samplerate;
      re += mid(start + i) * std::cos(phase);
      im += mid(start + i) * std::sin(phase);
    }
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(length);
    std::printf("%.3f %.3f\n", static_cast<double>(start - onset) / info.samplerate,
                20.0 * std::log10(amplitude > 1e-12 ? amplitude : 1e-12));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 7) {
    return Write(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6]));
  }
  if (mode == "level" && argc == 4) return Level(argv[2], std::atof(argv[3]));
  if (mode == "levels" && argc == 5) return Levels(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr,
               "usage: veltrane-tone write FILE RATE SECONDS HZ AMPLITUDE\n"
               "       veltrane-tone level FILE HZ\n"
               "       veltrane-tone levels FILE HZ WINDOW\n");
  return 2;
}
