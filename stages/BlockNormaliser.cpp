#include "stages/BlockNormaliser.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kReleaseMs = 100.0;
constexpr double kMsToSeconds = 0.001;
constexpr double kTimeConstants = 2.2;  // envelope time constants spanned by the release time
constexpr double kThresholdDb = 0.0;
constexpr double kDbToExponent = 0.05;  // 10^(dB/20)

}  // namespace

BlockNormaliser::BlockNormaliser(float sampleRate) {
  Reinit(sampleRate);
}

void BlockNormaliser::Reinit(float sampleRate) {
  const double r =
      1.0 - std::exp(-kTimeConstants / (static_cast<double>(sampleRate) * kReleaseMs * kMsToSeconds / kBlockFrames));
  releaseNew_ = static_cast<float>(r);
  releaseOld_ = static_cast<float>(1.0 - releaseNew_);
  threshold_ = static_cast<float>(std::pow(10.0, kThresholdDb * kDbToExponent));
  makeup_ = static_cast<float>(1.0 / threshold_);

  window_.assign(kBlockFrames, 0.0f);
  bufferA_.assign(kBufferLength, 0.0f);
  bufferB_.assign(kBufferLength, 0.0f);
  for (int32_t i = 0; i < kBlockFrames; ++i) {
    const double s = std::sin(kPi * i / kBlockFrames);
    window_[i] = static_cast<float>(s * s);
  }
  Reset();
}

void BlockNormaliser::Reset() {
  positionA_ = -1;
  indexA_ = 0;
  // Block B starts half-way through its window, writing into the upper half
  // of its buffer; that partial block is never read back.
  positionB_ = kBlockFrames - 1;
  indexB_ = kBlockFrames / 2;
  peakA_ = peakB_ = 0.0f;
  envelopeA_ = envelopeB_ = 0.0f;
  gainA_ = gainB_ = 1.0f;
  std::fill(bufferA_.begin(), bufferA_.end(), 0.0f);
  std::fill(bufferB_.begin(), bufferB_.end(), 0.0f);
}

BlockNormaliser::Cursor BlockNormaliser::Begin() {
  return Cursor{window_.data(), bufferA_.data(), bufferB_.data(), positionA_,  positionB_, indexA_,
                indexB_,        peakA_,          peakB_,          envelopeA_,  envelopeB_, gainA_,
                gainB_,         threshold_,      makeup_,         releaseNew_, releaseOld_};
}

void BlockNormaliser::End(const Cursor& cursor) {
  positionA_ = cursor.positionA;
  positionB_ = cursor.positionB;
  indexA_ = cursor.indexA;
  indexB_ = cursor.indexB;
  peakA_ = cursor.peakA;
  peakB_ = cursor.peakB;
  envelopeA_ = cursor.envelopeA;
  envelopeB_ = cursor.envelopeB;
  gainA_ = cursor.gainA;
  gainB_ = cursor.gainB;
}

}  // namespace veltrane
