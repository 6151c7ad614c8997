#pragma once
#include <cstdint>
#include <vector>

#include "stages/LookAheadLimiter.h"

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
  static constexpr int32_t kBlockFrames = LookAheadLimiter<float>::kBlockFrames;
  static constexpr int32_t kBufferLength = 2 * kBlockFrames;

  // The running state in plain values, for a processing loop that keeps its
  // state in locals: take one with Begin, Step it per sample, hand it back
  // with End. The two blocks' state is a LookAheadBlocks (see there).
  struct Cursor {
    const float* window;
    float* bufferA;
    float* bufferB;
    LookAheadBlocks<float> blocks;
    float threshold;
    float makeup;
    float releaseNew;
    float releaseOld;
    // The window again, each entry twice in double (k at 2k and 2k + 1):
    // the lanes of RunPair load an entry for both channels at once.
    const double* windowPairs;

    // Returns the sample written 512 frames earlier, scaled by the gains of
    // the blocks that held it, and stores h in its place. The indices stay
    // half a block apart, so at most one block ends per sample.
    float Step(float h) {
      ++blocks.a.position;
      ++blocks.b.position;
      const float r = bufferA[blocks.a.position] + bufferB[blocks.b.position];
      Write(h, bufferA[blocks.a.position], blocks.a.peak, window[blocks.a.index]);
      Write(h, bufferB[blocks.b.position], blocks.b.peak, window[blocks.b.index]);
      ++blocks.a.index;
      ++blocks.b.index;
      if (blocks.a.index >= kBlockFrames) {
        EndBlock(bufferA, blocks.a);
      } else if (blocks.b.index >= kBlockFrames) {
        EndBlock(bufferB, blocks.b);
      }
      return r;
    }

    // The gain the sample just returned carried, as well as the window one
    // frame ahead allows: the two buffers' gains weighted by their windows.
    double Divisor() const {
      return static_cast<double>(window[blocks.b.index]) * blocks.b.gain +
             static_cast<double>(window[blocks.a.index]) * blocks.a.gain;
    }

    // n Steps in place (each sample is replaced by what Step returns), with
    // the Divisor() after each step stored in divisors: the same values as
    // the single steps, computed in straight runs between block ends so that
    // the state stays in registers.
    void Run(float* samples, double* divisors, int32_t n) { RunStrided<1>(samples, divisors, n); }
    // Run over every kStride-th sample and divisor.
    template <int32_t kStride>
    void RunStrided(float* samples, double* divisors, int32_t n);
    // The plain form of Run: one Step and its Divisor per sample; the
    // reference Run and RunPair are tested against.
    void RunPlain(float* samples, double* divisors, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        samples[i] = Step(samples[i]);
        divisors[i] = Divisor();
      }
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

    // Each channel has its own limiter: one block holds one channel.
    void EndBlock(float* buffer, LookAheadBlock<float>& block) const {
      const LookAheadLimiter<float> limiter{releaseNew, releaseOld, threshold, makeup};
      limiter.EndBlock(buffer, kBlockFrames, block);
    }
  };

  // Run for the two channels of a stereo stream at once, samples and
  // divisors interleaved (left first), in the lanes of pairs when their
  // cursors step in time (as they do when always run together); otherwise
  // one channel's run after the other's. The same values either way.
  static void RunPair(Cursor& left, Cursor& right, float* samples, double* divisors, int32_t n);

  explicit BlockNormaliser(float sampleRate);

  // Rebuilds the arrays and constants for a sample rate, then resets.
  void Reinit(float sampleRate);
  // Empties both buffers and restarts the two blocks half a block apart.
  void Reset();

  Cursor Begin();
  void End(const Cursor& cursor);

  float ReleaseNew() const { return releaseNew_; }
  float ReleaseOld() const { return releaseOld_; }
  float GainA() const { return blocks_.a.gain; }
  float GainB() const { return blocks_.b.gain; }
  float EnvelopeA() const { return blocks_.a.envelope; }
  float EnvelopeB() const { return blocks_.b.envelope; }

 private:
  // RunPair's run between block ends, both cursors in step.
  static void RunPairStraight(Cursor& left, Cursor& right, float* h, double* d, int32_t straight);

  std::vector<float> window_;
  std::vector<double> windowPairs_;
  std::vector<float> bufferA_;
  std::vector<float> bufferB_;
  LookAheadBlocks<float> blocks_;
  float threshold_ = 1.0f;
  float makeup_ = 1.0f;
  float releaseNew_ = 1.0f;
  float releaseOld_ = 0.0f;
};

}  // namespace veltrane
