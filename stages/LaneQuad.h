#pragma once
// LaneQuad: four doubles worked on side by side, for the passes whose lanes
// are independent elements (four consecutive frames of a cell, or two
// stereo frames). Only where the processor has 256-bit vectors (AVX, the
// native build for this machine); elsewhere the passes go by LanePair. Every
// operation is the IEEE operation of each lane, as LanePair's are, so a lane
// gives the bits of the scalar code and the passes give the same bits either
// way.
#include <cstdint>

#if defined(__AVX__) && !defined(VELTRANE_SCALAR_LANES)
#include <immintrin.h>
#define VELTRANE_LANE_QUAD 1

namespace veltrane {

class LaneQuad {
 public:
  LaneQuad() = default;

  static LaneQuad Splat(double v) { return LaneQuad(_mm256_set1_pd(v)); }
  // p[0] to p[3], widened.
  static LaneQuad FromFloats(const float* p) { return LaneQuad(_mm256_cvtps_pd(_mm_loadu_ps(p))); }
  // The four frames of interleaved stereo at p (p[0] to p[7]): the left
  // samples and the right ones, widened.
  static void FromStereo(const float* p, LaneQuad& left, LaneQuad& right) {
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    left = LaneQuad(_mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
    right = LaneQuad(_mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  // Each lane rounded to float, and held as double again.
  LaneQuad RoundedToFloat() const { return LaneQuad(_mm256_cvtps_pd(_mm256_cvtpd_ps(v_))); }
  // Each lane rounded to float and stored at p[0] to p[3].
  void StoreFloats(float* p) const { _mm_storeu_ps(p, _mm256_cvtpd_ps(v_)); }
  // Four stereo frames, each lane rounded to float, stored interleaved at
  // p[0] to p[7].
  static void StoreStereo(const LaneQuad& left, const LaneQuad& right, float* p) {
    const __m128 l = _mm256_cvtpd_ps(left.v_);
    const __m128 r = _mm256_cvtpd_ps(right.v_);
    _mm_storeu_ps(p, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(l, r));
  }

  friend LaneQuad operator+(LaneQuad a, LaneQuad b) { return LaneQuad(_mm256_add_pd(a.v_, b.v_)); }
  friend LaneQuad operator-(LaneQuad a, LaneQuad b) { return LaneQuad(_mm256_sub_pd(a.v_, b.v_)); }
  friend LaneQuad operator*(LaneQuad a, LaneQuad b) { return LaneQuad(_mm256_mul_pd(a.v_, b.v_)); }

 private:
  explicit LaneQuad(__m256d v) : v_(v) {}
  __m256d v_;
};

}  // namespace veltrane
#endif
