#pragma once
#include <cstdint>
#include <vector>

namespace veltrane {

// BlockNormaliser: one channel's look-ahead block limiter inside the
// high-band exciter. Each sample is written into two block buffers whose
// 512-frame blocks run 256 frames apart, weighted by a sin² window that sums
// to 1 across the pair; when a block completes, its smoothed peak (instant
// attack, release by a fixed weight per block) sets a gain that brings it
// down to the threshold if it exceeds it, applied in place before the block
// is read out during the next 512 frames. So the read-out is the input of
// 512 frames earlier, never louder than the threshold, and Divisor() tells
// the owner which gain to divide out again after shaping. Latency: exactly
// 512 frames. Owns its window and both buffers, allocated by the
// constructor and Reinit.
class BlockNormaliser {
 public:
  static constexpr int32_t kBlockFrames = 512;
  static constexpr int32_t kBufferLength = 2 * kBlockFrames;

  // The running state in plain values, for a processing loop that keeps its
  // state in locals: take one with Begin, Step it per sample, hand it back
  // with End. position is the buffer entry last written (-1: next write at
  // entry 0), index the frame within the block and so the window entry.
  struct Cursor {
    const float* window;
    float* bufferA;
    float* bufferB;
    int32_t positionA;
    int32_t positionB;
    int32_t indexA;
    int32_t indexB;
    float peakA;
    float peakB;
    float envelopeA;
    float envelopeB;
    float gainA;
    float gainB;
    float threshold;
    float makeup;
    float releaseNew;
    float releaseOld;

    // Returns the sample written 512 frames earlier, scaled by the gains of
    // the blocks that held it, and stores h in its place. The indices stay
    // half a block apart, so at most one block ends per sample.
    float Step(float h) {
      ++positionA;
      ++positionB;
      const float r = bufferA[positionA] + bufferB[positionB];
      Write(h, bufferA[positionA], peakA, window[indexA]);
      Write(h, bufferB[positionB], peakB, window[indexB]);
      ++indexA;
      ++indexB;
      if (indexA >= kBlockFrames) {
        indexA = 0;
        positionA = -1;
        EndBlock(bufferA, peakA, envelopeA, gainA);
      } else if (indexB >= kBlockFrames) {
        indexB = 0;
        positionB = -1;
        EndBlock(bufferB, peakB, envelopeB, gainB);
      }
      return r;
    }

    // The gain the sample just returned carried, as well as the window one
    // frame ahead allows: the two buffers' gains weighted by their windows.
    double Divisor() const {
      return static_cast<double>(window[indexB]) * gainB + static_cast<double>(window[indexA]) * gainA;
    }

   private:
    static void Write(float h, float& entry, float& peak, float weight) {
      if (h > peak) {
        peak = h;
      } else if (-h > peak) {
        peak = -h;
      }
      entry = weight * h;
    }

    void EndBlock(float* buffer, float& peak, float& envelope, float& gain) const {
      if (peak > envelope) {
        envelope = peak;
      } else {
        envelope =
            static_cast<float>(static_cast<double>(releaseOld) * envelope + static_cast<double>(releaseNew) * peak);
      }
      gain = envelope > threshold ? static_cast<float>(static_cast<double>(threshold) * makeup / envelope) : makeup;
      for (int32_t i = 0; i < kBlockFrames; ++i) buffer[i] = buffer[i] * gain;
      peak = 0.0f;
    }
  };

  explicit BlockNormaliser(float sampleRate);

  // Rebuilds the arrays and constants for a sample rate, then resets.
  void Reinit(float sampleRate);
  // Empties both buffers and restarts the two blocks half a block apart.
  void Reset();

  Cursor Begin();
  void End(const Cursor& cursor);

  float ReleaseNew() const { return releaseNew_; }
  float ReleaseOld() const { return releaseOld_; }
  float GainA() const { return gainA_; }
  float GainB() const { return gainB_; }
  float EnvelopeA() const { return envelopeA_; }
  float EnvelopeB() const { return envelopeB_; }

 private:
  std::vector<float> window_;
  std::vector<float> bufferA_;
  std::vector<float> bufferB_;
  int32_t positionA_ = -1;
  int32_t positionB_ = kBlockFrames - 1;
  int32_t indexA_ = 0;
  int32_t indexB_ = kBlockFrames / 2;
  float peakA_ = 0.0f;
  float peakB_ = 0.0f;
  float envelopeA_ = 0.0f;
  float envelopeB_ = 0.0f;
  float gainA_ = 1.0f;
  float gainB_ = 1.0f;
  float threshold_ = 1.0f;
  float makeup_ = 1.0f;
  float releaseNew_ = 1.0f;
  float releaseOld_ = 0.0f;
};

}  // namespace veltrane
