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
  const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK |
                   EBUR128_MODE_HISTOGRAM;
  if (channels > 0 && sampleRate > 0) {
    state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
  }
  if (state_ == nullptr) {
    throw CliError::Io("cannot measure loudness at " + std::to_string(sampleRate) + " Hz with " +
                       std::to_string(channels) + " channels");
  }
}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LoudnessMeter::AddFloat(const float* frames, size_t count) {
  if (count == 0) return;
  ebur128_add_frames_float(state_, frames, count);
  frames_ += static_cast<int64_t>(count);
}

void LoudnessMeter::AddShort(const int16_t* frames, size_t count) {
  if (count == 0) return;
  ebur128_add_frames_short(state_, frames, count);
  frames_ += static_cast<int64_t>(count);
}

LoudnessFigures LoudnessMeter::Figures() const {
  LoudnessFigures f;
  f.frames = frames_;
  f.sampleRate = sampleRate_;
  double value = 0.0;
  f.integrated = ebur128_loudness_global(state_, &value) == EBUR128_SUCCESS ? value
                                                                              : -std::numeric_limits<double>::infinity();
  // libebur128 answers -HUGE_VAL for a stream with no block above the gates.
  if (!std::isfinite(f.integrated)) f.integrated = -std::numeric_limits<double>::infinity();
  f.range = ebur128_loudness_range(state_, &value) == EBUR128_SUCCESS && std::isfinite(value) ? value : 0.0;
  for (int32_t c = 0; c < channels_; ++c) {
    if (ebur128_sample_peak(state_, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS && value > f.samplePeak) {
      f.samplePeak = value;
    }
    if (ebur128_true_peak(state_, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS && value > f.truePeak) {
      f.truePeak = value;
    }
  }
  // The true peak is never below the samples themselves.
  if (f.truePeak < f.samplePeak) f.truePeak = f.samplePeak;
  return f;
}

}  // namespace veltrane
