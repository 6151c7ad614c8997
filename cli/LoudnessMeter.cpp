#include "cli/LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <string>

#include "cli/CliError.h"

namespace veltrane {

namespace {
constexpr int32_t kGateBlockTenths = 4;  // the gating block, 0.4 s
constexpr int32_t kTenths = 10;
// Eight times up to 96 kHz: a step of at most 0.45 x 45 degrees at the top of
// the band, so a crest between two output samples is missed by at most
// 1 - cos(10 degrees), 0.13 dB; fewer times for higher rates, whose audio
// band is a smaller part of theirs.
constexpr int32_t kOversampling = 8;
constexpr int32_t kHighRate = 96000;
constexpr int32_t kHigherRate = 192000;
constexpr double kShortScale = 1.0 / 32768.0;
}  // namespace

bool LoudnessFigures::HasLoudness() const {
  return std::isfinite(integrated);
}

bool LoudnessFigures::Short() const {
  return frames * kTenths < static_cast<int64_t>(sampleRate) * kGateBlockTenths;
}

double LoudnessFigures::Decibels(double linear) {
  return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

LoudnessMeter::LoudnessMeter(int32_t channels, int32_t sampleRate) : channels_(channels), sampleRate_(sampleRate) {
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM;
  if (channels > 0 && sampleRate > 0) {
    state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
  }
  factor_ = sampleRate >= kHigherRate ? 2 : sampleRate >= kHighRate ? 4 : kOversampling;
  if (state_ != nullptr) {
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    resampler_ = soxr_create(sampleRate, static_cast<double>(sampleRate) * factor_, static_cast<unsigned>(channels),
                             &error, nullptr, &quality, &runtime);
    if (error != nullptr) resampler_ = nullptr;
  }
  if (state_ == nullptr || resampler_ == nullptr) {
    if (state_ != nullptr) ebur128_destroy(&state_);
    throw CliError::Io("cannot measure loudness at " + std::to_string(sampleRate) + " Hz with " +
                       std::to_string(channels) + " channels");
  }
  const size_t samples = kChunkFrames * static_cast<size_t>(channels);
  converted_.assign(samples, 0.0f);
  // Room for a chunk's output and what the resampler held back before it.
  oversampled_.assign(2 * samples * static_cast<size_t>(factor_), 0.0f);
  // The resampler sizes its buffers on its first blocks; a block of silence
  // now (silence before the audio, as the waveform has anyway) leaves no
  // allocation for the stream's own blocks.
  Oversample(converted_.data(), kChunkFrames);
}

LoudnessMeter::~LoudnessMeter() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LoudnessMeter::TrackPeak(size_t frames) {
  const size_t samples = frames * static_cast<size_t>(channels_);
  float peak = static_cast<float>(oversampledPeak_);
  for (size_t i = 0; i < samples; ++i) {
    const float m = std::fabs(oversampled_[i]);
    peak = m > peak ? m : peak;
  }
  oversampledPeak_ = peak;
}

void LoudnessMeter::Oversample(const float* frames, size_t count) {
  const size_t room = oversampled_.size() / static_cast<size_t>(channels_);
  while (count > 0) {
    size_t used = 0;
    size_t made = 0;
    soxr_process(resampler_, frames, count, &used, oversampled_.data(), room, &made);
    TrackPeak(made);
    frames += used * static_cast<size_t>(channels_);
    count -= used;
    if (used == 0 && made == 0) break;
  }
}

void LoudnessMeter::AddFloat(const float* frames, size_t count) {
  if (count == 0 || flushed_) return;
  ebur128_add_frames_float(state_, frames, count);
  Oversample(frames, count);
  frames_ += static_cast<int64_t>(count);
}

void LoudnessMeter::AddShort(const int16_t* frames, size_t count) {
  if (count == 0 || flushed_) return;
  ebur128_add_frames_short(state_, frames, count);
  frames_ += static_cast<int64_t>(count);
  const size_t channels = static_cast<size_t>(channels_);
  while (count > 0) {
    const size_t chunk = count < kChunkFrames ? count : kChunkFrames;
    for (size_t i = 0; i < chunk * channels; ++i) {
      converted_[i] = static_cast<float>(static_cast<double>(frames[i]) * kShortScale);
    }
    Oversample(converted_.data(), chunk);
    frames += chunk * channels;
    count -= chunk;
  }
}

LoudnessFigures LoudnessMeter::Figures() {
  if (!flushed_) {
    // What the resampler still holds: the last samples' part of the waveform.
    const size_t room = oversampled_.size() / static_cast<size_t>(channels_);
    for (;;) {
      size_t made = 0;
      soxr_process(resampler_, nullptr, 0, nullptr, oversampled_.data(), room, &made);
      if (made == 0) break;
      TrackPeak(made);
    }
    flushed_ = true;
  }
  LoudnessFigures f;
  f.frames = frames_;
  f.sampleRate = sampleRate_;
  double value = 0.0;
  f.integrated =
      ebur128_loudness_global(state_, &value) == EBUR128_SUCCESS ? value : -std::numeric_limits<double>::infinity();
  // libebur128 answers -HUGE_VAL for a stream with no block above the gates.
  if (!std::isfinite(f.integrated)) f.integrated = -std::numeric_limits<double>::infinity();
  f.range = ebur128_loudness_range(state_, &value) == EBUR128_SUCCESS && std::isfinite(value) ? value : 0.0;
  for (int32_t c = 0; c < channels_; ++c) {
    if (ebur128_sample_peak(state_, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS && value > f.samplePeak) {
      f.samplePeak = value;
    }
  }
  // The waveform passes through its samples, so it is never below them.
  f.truePeak = oversampledPeak_ > f.samplePeak ? oversampledPeak_ : f.samplePeak;
  return f;
}

}  // namespace veltrane
