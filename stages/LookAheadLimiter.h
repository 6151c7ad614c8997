#pragma once
// LookAheadLimiter: the pieces the three look-ahead block limiters share (the
// bass exciter's, the high-band exciter's normaliser and the limiter stage).
// Each writes every sample twice, weighted by a sin² window, into two block
// buffers whose 512-frame blocks run 256 frames apart; since the window pair
// sums to 1, the two read-outs add up to the sample of 512 frames earlier.
// When a block is complete its peak moves the envelope (instant attack,
// release by a fixed weight per block), the envelope sets the block's gain,
// and the gain scales the block in place before it is read out during the
// next 512 frames -- so every gain already knows the peak of the block it
// applies to.
//
// Envelope is the precision the owner keeps its envelope and release weights
// in (double for the bass exciter and the limiter stage, float for the
// normaliser); whether channels share the peak is the owner's choice of how
// many interleaved channels one block holds. Owns nothing. The running state
// of the two blocks, apart from the buffers (each owner keeps those as suits
// its layout), is one LookAheadBlocks.
#include <cmath>
#include <cstdint>

#include "stages/LanePair.h"

namespace veltrane {

// One of the two blocks' running state: position is the buffer entry last
// written (-1: the next write goes to entry 0), index the frame within the
// block and so the window entry, peak the largest magnitude written into the
// running block, envelope the smoothed block peak, gain the gain applied at
// the last block end.
template <class Envelope>
struct LookAheadBlock {
  int32_t position;
  int32_t index;
  float peak;
  Envelope envelope;
  float gain;
};

template <class Envelope>
struct LookAheadLimiter {
  static constexpr int32_t kBlockFrames = 512;

  // The release weight per block and its complement.
  Envelope releaseNew;
  Envelope releaseOld;
  // Blocks whose envelope exceeds the threshold are brought down to it; all
  // are raised by the makeup gain. Every owner's makeup is a float (the bass
  // exciter computes its 1/T once per call in single precision); the field
  // is a double only because the gain formula evaluates in double, and a
  // float widens to it exactly.
  float threshold;
  double makeup;

  // The window w[k] = sin²(pi k / 512). The limiter stage builds it from a
  // shorter pi (3.14159265359), the others from the double nearest pi; the
  // entries differ in their last bits, so each owner passes its own.
  static void MakeWindow(float* window, double pi) {
    for (int32_t k = 0; k < kBlockFrames; ++k) {
      const double s = std::sin(pi * k / kBlockFrames);
      window[k] = static_cast<float>(s * s);
    }
  }

  // A run of frames inside both blocks (no block ends within it), the state
  // in locals: each frame first reads the entries it is about to overwrite
  // in both blocks -- their sum is the sample of 512 frames earlier, already
  // scaled by the gains of the blocks that held it -- then writes the new
  // sample's windowed copies there and raises the blocks' peaks to its
  // magnitude. The kChannels interleaved channels share the peaks; in `in`
  // and `out` a frame starts every kStride samples (an owner may interleave
  // other data there), in the blocks every kChannels. `in` and `out` may be
  // the same array. "m > peak" leaves the peak alone on NaN, and the peaks
  // are never negative, so this is the largest magnitude.
  template <int32_t kChannels, int32_t kStride = kChannels>
  static void RunSpan(const float* in, float* out, float* blockA, float* blockB, const float* windowA,
                      const float* windowB, int32_t frames, float& peakA, float& peakB) {
    if constexpr (kChannels == 2 && kStride == 2) {
      // Stereo frames in the lanes of a pair. Each lane keeps its own peak
      // from the same start; as a peak only moves to a larger magnitude,
      // the larger lane at the end is the peak the frame order gives.
      FloatPair lanesA = FloatPair::Splat(peakA);
      FloatPair lanesB = FloatPair::Splat(peakB);
      for (int32_t f = 0; f < frames; ++f) {
        const int32_t e = 2 * f;
        const FloatPair x = FloatPair::Load(in + e);
        const FloatPair r = FloatPair::Load(blockA + e) + FloatPair::Load(blockB + e);
        const FloatPair magnitude = x.Abs();
        lanesA = FloatPair::Max(magnitude, lanesA);
        lanesB = FloatPair::Max(magnitude, lanesB);
        (FloatPair::Splat(windowA[f]) * x).Store(blockA + e);
        (FloatPair::Splat(windowB[f]) * x).Store(blockB + e);
        r.Store(out + e);
      }
      peakA = lanesA.Hi() > lanesA.Lo() ? lanesA.Hi() : lanesA.Lo();
      peakB = lanesB.Hi() > lanesB.Lo() ? lanesB.Hi() : lanesB.Lo();
      return;
    }
    float pa = peakA;
    float pb = peakB;
    for (int32_t f = 0; f < frames; ++f) {
      // Every channel's reads before any write: the arrays may overlap, and
      // the compiler would otherwise load again after each store.
      const int32_t e = f * kChannels;
      const int32_t s = f * kStride;
      float x[kChannels];
      float r[kChannels];
      for (int32_t c = 0; c < kChannels; ++c) {
        x[c] = in[s + c];
        r[c] = blockA[e + c] + blockB[e + c];
      }
      for (int32_t c = 0; c < kChannels; ++c) {
        const float magnitude = std::fabs(x[c]);
        pa = magnitude > pa ? magnitude : pa;
        pb = magnitude > pb ? magnitude : pb;
      }
      for (int32_t c = 0; c < kChannels; ++c) {
        blockA[e + c] = windowA[f] * x[c];
        blockB[e + c] = windowB[f] * x[c];
      }
      for (int32_t c = 0; c < kChannels; ++c) out[s + c] = r[c];
    }
    peakA = pa;
    peakB = pb;
  }

  // A block just completed: moves the envelope, sets the gain, scales the
  // block's `entries` elements in place and starts the next block's peak.
  void EndBlock(float* block, int32_t entries, float& peak, Envelope& envelope, float& gain) const {
    if (peak > envelope) {
      envelope = peak;
    } else {
      envelope =
          static_cast<Envelope>(static_cast<double>(releaseNew) * peak + static_cast<double>(releaseOld) * envelope);
    }
    gain = envelope > threshold ? static_cast<float>(makeup * threshold / envelope) : static_cast<float>(makeup);
    for (int32_t i = 0; i < entries; ++i) block[i] = block[i] * gain;
    peak = 0.0f;
  }

  // EndBlock for a block's running state, and the block starts over at its
  // first entry.
  void EndBlock(float* block, int32_t entries, LookAheadBlock<Envelope>& state) const {
    EndBlock(block, entries, state.peak, state.envelope, state.gain);
    state.index = 0;
    state.position = -1;
  }
};

// Both blocks as a stream starts: block B half a block behind A, writing
// from the upper half of its buffer (that first partial block never reaches
// the output at full weight), no peaks, no envelopes, unity gains.
template <class Envelope>
struct LookAheadBlocks {
  static constexpr int32_t kBlockFrames = LookAheadLimiter<Envelope>::kBlockFrames;
  LookAheadBlock<Envelope> a{-1, 0, 0.0f, Envelope(0), 1.0f};
  LookAheadBlock<Envelope> b{kBlockFrames - 1, kBlockFrames / 2, 0.0f, Envelope(0), 1.0f};
};

}  // namespace veltrane
