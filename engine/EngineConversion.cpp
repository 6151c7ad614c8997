// Engine, the sample conversion: each block of input into the chain's
// floats, and the chain's floats back into the output format with the
// meters' peaks taken on the way.
#include <cmath>
#include <cstring>

#include "engine/Engine.h"
#include "engine/SampleConvert.h"
#include "stages/LanePair.h"

namespace veltrane {

namespace {

// Converts a block for the output and raises the meters' peaks to its
// largest magnitudes: left and right for stereo, the given one for mono. One
// loop per sample type with the peaks in locals, so a sample costs no switch
// and no update through a pointer. "m > peak" keeps the peak on NaN, as a
// plain comparison does.
template <typename Sample, Sample (*Convert)(float)>
void WriteBlock(const float* block, uint8_t* out, uint32_t samples, bool stereo, float& peakLeft, float& peakRight,
                float& monoPeak) {
  auto put = [out](uint32_t i, float x) {
    const Sample s = Convert(x);
    std::memcpy(out + sizeof(Sample) * i, &s, sizeof s);
  };
  if (stereo) {
    float left = peakLeft;
    float right = peakRight;
    for (uint32_t i = 0; i + 1 < samples; i += 2) {
      const float l = std::fabs(block[i]);
      const float r = std::fabs(block[i + 1]);
      left = l > left ? l : left;
      right = r > right ? r : right;
      put(i, block[i]);
      put(i + 1, block[i + 1]);
    }
    peakLeft = left;
    peakRight = right;
  } else {
    float peak = monoPeak;
    for (uint32_t i = 0; i < samples; ++i) {
      const float m = std::fabs(block[i]);
      peak = m > peak ? m : peak;
      put(i, block[i]);
    }
    monoPeak = peak;
  }
}

#if VELTRANE_LANE_PAIR_SSE2
// 16-bit output four samples at a time, each through Out16's own steps: the
// widening, the scale, the rounding to float, the clips (min and max with the
// sample second, so a NaN passes them as it passes the comparisons) and the
// truncation, whose low 16 bits are the sample (0 for NaN, as the scalar
// conversion leaves it). The peaks rise lane by lane as "m > peak" does; a NaN
// never gets into one, so the largest magnitude is the same whichever lane
// saw it. The last samples go through the scalar loop.
void WriteBlock16(const float* block, uint8_t* out, uint32_t samples, bool stereo, float& peakLeft, float& peakRight,
                  float& monoPeak) {
  const uint32_t vectorSamples = samples & ~3u;
  __m128 peaks = stereo ? _mm_setr_ps(peakLeft, peakRight, peakLeft, peakRight) : _mm_set1_ps(monoPeak);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128d scale = _mm_set1_pd(32768.0);
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  for (uint32_t i = 0; i < vectorSamples; i += 4) {
    const __m128 x = _mm_loadu_ps(block + i);
    peaks = _mm_max_ps(_mm_and_ps(x, magnitude), peaks);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), scale));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
    const __m128 y = _mm_max_ps(bottom, _mm_min_ps(top, _mm_movelh_ps(lo, hi)));
    const __m128i whole = _mm_cvttps_epi32(y);
    const __m128i low16 = _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(low16, low16));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, peaks);
  auto raise = [](float peak, float m) { return m > peak ? m : peak; };
  if (stereo) {
    peakLeft = raise(lanes[0], lanes[2]);
    peakRight = raise(lanes[1], lanes[3]);
  } else {
    monoPeak = raise(raise(raise(lanes[0], lanes[1]), lanes[2]), lanes[3]);
  }
  WriteBlock<int16_t, convert::Out16>(block + vectorSamples, out + 2 * vectorSamples, samples - vectorSamples, stereo,
                                      peakLeft, peakRight, monoPeak);
}
#endif

}  // namespace

void Engine::ConvertIn(const uint8_t* input, float* block, uint32_t samples, uint32_t width) const {
  switch (width) {
    case 8:
      for (uint32_t i = 0; i < samples; ++i) block[i] = convert::In8(input[i]);
      break;
    case 16: {
      uint32_t i = 0;
#if VELTRANE_LANE_PAIR_SSE2
      // Four samples at a time, each through In16's own steps: the exact
      // widening to double, the offset, the scale and the rounding to float.
      const __m128d offset = _mm_set1_pd(convert::kInputOffset);
      const __m128d scale = _mm_set1_pd(convert::kInv16Bit);
      for (; i + 4 <= samples; i += 4) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + 2 * i));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(wide), offset), scale);
        const __m128d hi =
            _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 2, 3, 2))), offset), scale);
        _mm_storeu_ps(block + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
      }
#endif
      for (; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, input + 2 * i, sizeof s);
        block[i] = convert::In16(s);
      }
      break;
    }
    default:
      for (uint32_t i = 0; i < samples; ++i) {
        float s;
        std::memcpy(&s, input + 4 * i, sizeof s);
        block[i] = convert::InFloat(s);
      }
      break;
  }
}

void Engine::ConvertOut(const float* block, uint8_t* out, uint32_t samples, float& peakLeft, float& peakRight) const {
  const uint32_t width = InputFormat()->bitsPerSample;
  const bool stereo = InputFormat()->channels == 2;
  // Mono 16-bit output feeds the second meter, other mono output the first.
  float& monoPeak = width == 16 ? peakRight : peakLeft;
  switch (width) {
    case 8:
      WriteBlock<uint8_t, convert::Out8>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
      break;
    case 16:
#if VELTRANE_LANE_PAIR_SSE2
      WriteBlock16(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
#else
      WriteBlock<int16_t, convert::Out16>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
#endif
      break;
    default:
      WriteBlock<float, convert::OutFloat>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
      break;
  }
}
}  // namespace veltrane
