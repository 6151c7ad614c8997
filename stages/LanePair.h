#pragma once
// LanePair: two doubles worked on side by side -- the left and right channel
// of a stereo frame, or a mono sample beside a zero. Every operation is the
// IEEE operation of each lane, so a lane's results are bit for bit those of
// the same scalar code; with SSE2 one instruction serves both channels,
// elsewhere each operation is two scalar ones. Values that the stages hold
// as float are kept in the lanes already rounded (RoundedToFloat), so using
// them again is the exact widening the scalar code performs. Building with
// VELTRANE_SCALAR_LANES defined takes the plain branch even where SSE2 is
// there (the native-scalar preset), so that branch is compiled and tested
// too: it must give the same bits.
//
// MulAdd and NegMulAdd are for products of two values held as float: such a
// product is exact in double, so rounding it before the sum (two operations)
// and not rounding it (one fused operation, where the processor has one) give
// the same bits, and the fused form is a step shorter on a recursion's path.
#include <cmath>
#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && \
    !defined(VELTRANE_SCALAR_LANES)
#include <emmintrin.h>
#define VELTRANE_LANE_PAIR_SSE2 1
#if defined(__FMA__)
#include <immintrin.h>
#define VELTRANE_LANE_PAIR_FMA 1
#endif
#endif

namespace veltrane {

class FloatPair;

class LanePair {
 public:
  LanePair() = default;
  // Each lane rounded to float (defined after FloatPair).
  FloatPair Narrow() const;

#if VELTRANE_LANE_PAIR_SSE2
  static LanePair Of(double lo, double hi) {
    return LanePair(_mm_set_pd(hi, lo));
  }
  static LanePair Splat(double v) {
    return LanePair(_mm_set1_pd(v));
  }
  // p[0] and p[1], widened.
  static LanePair FromFloats(const float* p) {
    return LanePair(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
  }
  // p[0] and p[1].
  static LanePair FromDoubles(const double* p) {
    return LanePair(_mm_loadu_pd(p));
  }
  // *lo and *hi, widened.
  static LanePair FromFloats(const float* lo, const float* hi) {
    return LanePair(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(lo), _mm_load_ss(hi))));
  }
  // Two neighbours each at lo and hi, widened: first = (lo[0], hi[0]),
  // second = (lo[1], hi[1]).
  static void FromNeighbours(const float* lo, const float* hi, LanePair& first, LanePair& second) {
    const __m128 both = _mm_unpacklo_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo))),
                                        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi))));
    first = LanePair(_mm_cvtps_pd(both));
    second = LanePair(_mm_cvtps_pd(_mm_movehl_ps(both, both)));
  }
  // Each lane rounded to float, and held as double again.
  LanePair RoundedToFloat() const {
    return LanePair(_mm_cvtps_pd(_mm_cvtpd_ps(v_)));
  }
  // Each lane rounded to float and stored at p[0] and p[1].
  void StoreFloats(float* p) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v_)));
  }
  // Each lane rounded to float; the low one stored at *lo, the high at *hi.
  void StoreFloats(float* lo, float* hi) const {
    const __m128 f = _mm_cvtpd_ps(v_);
    _mm_store_ss(lo, f);
    _mm_store_ss(hi, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  void StoreLoFloat(float* lo) const {
    _mm_store_ss(lo, _mm_cvtpd_ps(v_));
  }
  double Lo() const {
    return _mm_cvtsd_f64(v_);
  }
  double Hi() const {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v_, v_));
  }

  // The low lane stored at *lo, the high one at *hi.
  void StoreDoubles(double* lo, double* hi) const {
    _mm_store_sd(lo, v_);
    _mm_storeh_pd(hi, v_);
  }
  // The low lane stored at p[0], the high one at p[1].
  void StoreDoubles(double* p) const {
    _mm_storeu_pd(p, v_);
  }
  // Lane by lane a < b ? a : b, and a > b ? a : b (with NaN the second).
  static LanePair Min(LanePair a, LanePair b) {
    return LanePair(_mm_min_pd(a.v_, b.v_));
  }
  static LanePair Max(LanePair a, LanePair b) {
    return LanePair(_mm_max_pd(a.v_, b.v_));
  }
  // Lane by lane a > b ? x : y.
  static LanePair IfGreater(LanePair a, LanePair b, LanePair x, LanePair y) {
    const __m128d m = _mm_cmpgt_pd(a.v_, b.v_);
    return LanePair(_mm_or_pd(_mm_and_pd(m, x.v_), _mm_andnot_pd(m, y.v_)));
  }
  LanePair Abs() const {
    return LanePair(_mm_andnot_pd(_mm_set1_pd(-0.0), v_));
  }
  // Each lane truncated toward zero (it must fit an int32_t): the integers,
  // and the lanes holding them.
  LanePair Truncated(int32_t* lo, int32_t* hi) const {
    const __m128i i = _mm_cvttpd_epi32(v_);
    *lo = _mm_cvtsi128_si32(i);
    *hi = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 1, 1, 1)));
    return LanePair(_mm_cvtepi32_pd(i));
  }
  friend LanePair operator/(LanePair a, LanePair b) {
    return LanePair(_mm_div_pd(a.v_, b.v_));
  }

  friend LanePair operator+(LanePair a, LanePair b) {
    return LanePair(_mm_add_pd(a.v_, b.v_));
  }
  friend LanePair operator-(LanePair a, LanePair b) {
    return LanePair(_mm_sub_pd(a.v_, b.v_));
  }
  friend LanePair operator*(LanePair a, LanePair b) {
    return LanePair(_mm_mul_pd(a.v_, b.v_));
  }
  // a * b + c and c - a * b, for a and b held as float (see the top).
  static LanePair MulAdd(LanePair a, LanePair b, LanePair c) {
#if VELTRANE_LANE_PAIR_FMA
    return LanePair(_mm_fmadd_pd(a.v_, b.v_, c.v_));
#else
    return a * b + c;
#endif
  }
  static LanePair NegMulAdd(LanePair a, LanePair b, LanePair c) {
#if VELTRANE_LANE_PAIR_FMA
    return LanePair(_mm_fnmadd_pd(a.v_, b.v_, c.v_));
#else
    return c - a * b;
#endif
  }

  // The vector itself, for FloatPair.
  static LanePair FromVector(__m128d v) {
    return LanePair(v);
  }

 private:
  explicit LanePair(__m128d v) : v_(v) {}
  __m128d v_;
#else
  static LanePair Of(double lo, double hi) {
    return LanePair(lo, hi);
  }
  static LanePair Splat(double v) {
    return LanePair(v, v);
  }
  static LanePair FromFloats(const float* p) {
    return LanePair(p[0], p[1]);
  }
  static LanePair FromDoubles(const double* p) {
    return LanePair(p[0], p[1]);
  }
  static LanePair FromFloats(const float* lo, const float* hi) {
    return LanePair(*lo, *hi);
  }
  static void FromNeighbours(const float* lo, const float* hi, LanePair& first, LanePair& second) {
    first = LanePair(lo[0], hi[0]);
    second = LanePair(lo[1], hi[1]);
  }
  LanePair RoundedToFloat() const {
    return LanePair(static_cast<float>(lo_), static_cast<float>(hi_));
  }
  void StoreFloats(float* p) const {
    p[0] = static_cast<float>(lo_);
    p[1] = static_cast<float>(hi_);
  }
  void StoreFloats(float* lo, float* hi) const {
    *lo = static_cast<float>(lo_);
    *hi = static_cast<float>(hi_);
  }
  void StoreLoFloat(float* lo) const {
    *lo = static_cast<float>(lo_);
  }
  double Lo() const {
    return lo_;
  }
  double Hi() const {
    return hi_;
  }

  void StoreDoubles(double* lo, double* hi) const {
    *lo = lo_;
    *hi = hi_;
  }
  void StoreDoubles(double* p) const {
    p[0] = lo_;
    p[1] = hi_;
  }
  static LanePair Min(LanePair a, LanePair b) {
    return LanePair(a.lo_ < b.lo_ ? a.lo_ : b.lo_, a.hi_ < b.hi_ ? a.hi_ : b.hi_);
  }
  static LanePair Max(LanePair a, LanePair b) {
    return LanePair(a.lo_ > b.lo_ ? a.lo_ : b.lo_, a.hi_ > b.hi_ ? a.hi_ : b.hi_);
  }
  static LanePair IfGreater(LanePair a, LanePair b, LanePair x, LanePair y) {
    return LanePair(a.lo_ > b.lo_ ? x.lo_ : y.lo_, a.hi_ > b.hi_ ? x.hi_ : y.hi_);
  }
  LanePair Abs() const {
    return LanePair(std::fabs(lo_), std::fabs(hi_));
  }
  LanePair Truncated(int32_t* lo, int32_t* hi) const {
    *lo = static_cast<int32_t>(lo_);
    *hi = static_cast<int32_t>(hi_);
    return LanePair(*lo, *hi);
  }
  friend LanePair operator/(LanePair a, LanePair b) {
    return LanePair(a.lo_ / b.lo_, a.hi_ / b.hi_);
  }

  friend LanePair operator+(LanePair a, LanePair b) {
    return LanePair(a.lo_ + b.lo_, a.hi_ + b.hi_);
  }
  friend LanePair operator-(LanePair a, LanePair b) {
    return LanePair(a.lo_ - b.lo_, a.hi_ - b.hi_);
  }
  friend LanePair operator*(LanePair a, LanePair b) {
    return LanePair(a.lo_ * b.lo_, a.hi_ * b.hi_);
  }
  static LanePair MulAdd(LanePair a, LanePair b, LanePair c) {
    return a * b + c;
  }
  static LanePair NegMulAdd(LanePair a, LanePair b, LanePair c) {
    return c - a * b;
  }

 private:
  LanePair(double lo, double hi) : lo_(lo), hi_(hi) {}
  double lo_ = 0.0;
  double hi_ = 0.0;
#endif
};

// FloatPair: two floats side by side, for the values a stage holds as float
// between its steps in double. A sum, difference, product or quotient of two
// floats formed in double and rounded to float is the float operation's
// result (53 bits are more than twice 24 plus 2, so the double rounding
// cannot move it), so those steps can be done in float and skip the
// conversions to and from double; comparisons, choices and magnitudes are
// the same in either. Widen and LanePair::Narrow convert exactly as
// RoundedToFloat and the loads and stores of LanePair do.
class FloatPair {
 public:
  FloatPair() = default;
#if VELTRANE_LANE_PAIR_SSE2
  static FloatPair Of(float lo, float hi) {
    return FloatPair(_mm_setr_ps(lo, hi, 0.0f, 0.0f));
  }
  static FloatPair Splat(float v) {
    return FloatPair(_mm_set1_ps(v));
  }
  // p[0] and p[1].
  static FloatPair Load(const float* p) {
    return FloatPair(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static FloatPair FromVector(__m128 v) {
    return FloatPair(v);
  }
  LanePair Widen() const {
    return LanePair::FromVector(_mm_cvtps_pd(v_));
  }
  void Store(float* p) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v_));
  }
  void Store(float* lo, float* hi) const {
    _mm_store_ss(lo, v_);
    _mm_store_ss(hi, _mm_shuffle_ps(v_, v_, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  void StoreLo(float* lo) const {
    _mm_store_ss(lo, v_);
  }
  float Lo() const {
    return _mm_cvtss_f32(v_);
  }
  float Hi() const {
    return _mm_cvtss_f32(_mm_shuffle_ps(v_, v_, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  friend FloatPair operator+(FloatPair a, FloatPair b) {
    return FloatPair(_mm_add_ps(a.v_, b.v_));
  }
  friend FloatPair operator-(FloatPair a, FloatPair b) {
    return FloatPair(_mm_sub_ps(a.v_, b.v_));
  }
  friend FloatPair operator*(FloatPair a, FloatPair b) {
    return FloatPair(_mm_mul_ps(a.v_, b.v_));
  }
  friend FloatPair operator/(FloatPair a, FloatPair b) {
    return FloatPair(_mm_div_ps(a.v_, b.v_));
  }
  // As LanePair's: lane by lane a < b ? a : b, a > b ? a : b (with NaN the
  // second), a > b ? x : y, and the magnitude.
  static FloatPair Min(FloatPair a, FloatPair b) {
    return FloatPair(_mm_min_ps(a.v_, b.v_));
  }
  static FloatPair Max(FloatPair a, FloatPair b) {
    return FloatPair(_mm_max_ps(a.v_, b.v_));
  }
  static FloatPair IfGreater(FloatPair a, FloatPair b, FloatPair x, FloatPair y) {
    const __m128 m = _mm_cmpgt_ps(a.v_, b.v_);
    return FloatPair(_mm_or_ps(_mm_and_ps(m, x.v_), _mm_andnot_ps(m, y.v_)));
  }
  FloatPair Abs() const {
    return FloatPair(_mm_andnot_ps(_mm_set1_ps(-0.0f), v_));
  }

 private:
  explicit FloatPair(__m128 v) : v_(v) {}
  __m128 v_;
#else
  static FloatPair Of(float lo, float hi) {
    return FloatPair(lo, hi);
  }
  static FloatPair Splat(float v) {
    return FloatPair(v, v);
  }
  static FloatPair Load(const float* p) {
    return FloatPair(p[0], p[1]);
  }
  LanePair Widen() const {
    return LanePair::Of(lo_, hi_);
  }
  void Store(float* p) const {
    p[0] = lo_;
    p[1] = hi_;
  }
  void Store(float* lo, float* hi) const {
    *lo = lo_;
    *hi = hi_;
  }
  void StoreLo(float* lo) const {
    *lo = lo_;
  }
  float Lo() const {
    return lo_;
  }
  float Hi() const {
    return hi_;
  }
  friend FloatPair operator+(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ + b.lo_, a.hi_ + b.hi_);
  }
  friend FloatPair operator-(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ - b.lo_, a.hi_ - b.hi_);
  }
  friend FloatPair operator*(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ * b.lo_, a.hi_ * b.hi_);
  }
  friend FloatPair operator/(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ / b.lo_, a.hi_ / b.hi_);
  }
  static FloatPair Min(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ < b.lo_ ? a.lo_ : b.lo_, a.hi_ < b.hi_ ? a.hi_ : b.hi_);
  }
  static FloatPair Max(FloatPair a, FloatPair b) {
    return FloatPair(a.lo_ > b.lo_ ? a.lo_ : b.lo_, a.hi_ > b.hi_ ? a.hi_ : b.hi_);
  }
  static FloatPair IfGreater(FloatPair a, FloatPair b, FloatPair x, FloatPair y) {
    return FloatPair(a.lo_ > b.lo_ ? x.lo_ : y.lo_, a.hi_ > b.hi_ ? x.hi_ : y.hi_);
  }
  FloatPair Abs() const {
    return FloatPair(std::fabs(lo_), std::fabs(hi_));
  }

 private:
  FloatPair(float lo, float hi) : lo_(lo), hi_(hi) {}
  float lo_ = 0.0f;
  float hi_ = 0.0f;
#endif
};

inline FloatPair LanePair::Narrow() const {
#if VELTRANE_LANE_PAIR_SSE2
  return FloatPair::FromVector(_mm_cvtpd_ps(v_));
#else
  return FloatPair::Of(static_cast<float>(lo_), static_cast<float>(hi_));
#endif
}

// The scalar MulAdd: a * b + c for a and b held as float.
inline double ExactMulAdd(double a, double b, double c) {
#if defined(__FMA__)
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

}  // namespace veltrane
