#pragma once
// ShaperCurve: the fixed asymmetric ninth-degree transfer curve that enriches
// the bass band with even and odd harmonics, held as a 2049-entry table over
// inputs -1..+1 (entry i stands for x = (i - 1023.5) / 1023.5). Outside the
// range where the polynomial is well behaved (entries 0..64 and 1943..2048)
// the table holds the value of the nearest edge entry, so an overdriven input
// saturates instead of following the polynomial off to infinity.
//
// The table is built once per process on first use and never changes, so any
// number of stages on any threads may share it. The bass exciter reads it
// through Interpolate(); the high-band exciter derives its gain table from it.
#include <cstdint>
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(VELTRANE_SCALAR_LANES)
#define VELTRANE_SHAPER_SSE2 1
#include <emmintrin.h>
#endif

namespace veltrane {

class ShaperCurve {
 public:
  static constexpr int32_t kSize = 2049;
  // Index of x = 0 and table steps per unit of x.
  static constexpr float kScale = 1023.5f;
  // Interpolation reads entries i and i + 1, so the index stops here and the
  // last entry is never read.
  static constexpr float kLargestIndex = 2046.0f;
  // Entries outside [kFirstComputed, kLastComputed] repeat the edge entry.
  static constexpr int32_t kFirstComputed = 65;
  static constexpr int32_t kLastComputed = 1942;

  // The kSize entries; valid for the life of the program.
  static const float* Table();

  // The curve itself, evaluated in double for x in -1..+1.
  static double Polynomial(double x);

  // Table index for a driven input sample (drive times sample, in double):
  // (x + 1) * kScale, held as float.
  static float IndexOf(double x) { return static_cast<float>((x + 1.0) * kScale); }

  // Linear interpolation between the two entries around idx, after clamping
  // idx to 0..kLargestIndex (NaN counts as 0). The integer part is the lower
  // neighbour; at an exact integer index the fraction is 0 and the result is
  // the entry itself, the same value rounding idx - 0.5 would select.
  // idx held to 0..kLargestIndex, NaN to 0. The index follows the signal, so
  // a branch here would be mispredicted often; with SSE the two selects are
  // exactly what minss (NaN passes) and maxss (NaN becomes 0) do.
  static float ClampIndex(float idx) {
#if VELTRANE_SHAPER_SSE2
    const __m128 v = _mm_min_ss(_mm_set_ss(kLargestIndex), _mm_set_ss(idx));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_setzero_ps()));
#else
    idx = kLargestIndex < idx ? kLargestIndex : idx;
    return idx > 0.0f ? idx : 0.0f;
#endif
  }

  static float Interpolate(const float* table, float idx) {
    idx = ClampIndex(idx);
    const int32_t i = static_cast<int32_t>(idx);
    const double lo = table[i];
    const double hi = table[i + 1];
    return static_cast<float>(lo + (static_cast<double>(idx) - i) * (hi - lo));
  }
};

}  // namespace veltrane
