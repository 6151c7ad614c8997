#pragma once
// Sample conversions between the stream's PCM or float samples and the
// engine's floats. Inputs get a 1e-25 offset, which keeps the recursive stages
// out of denormal range on digital silence; outputs clip, and PCM output
// truncates toward zero (no rounding offset), as the stream has always been
// converted. Every expression is evaluated in double and rounded to float.
#include <cmath>
#include <cstdint>

namespace veltrane {
namespace convert {

constexpr double kInputOffset = 1e-25;
constexpr double kInv8Bit = 0.0078125;          // 1/128
constexpr double kInv16Bit = 3.0517578125e-05;  // 1/32768

inline float In8(uint8_t sample) {
  return static_cast<float>((static_cast<double>(static_cast<int32_t>(sample) - 128) + kInputOffset) * kInv8Bit);
}

inline float In16(int16_t sample) {
  return static_cast<float>((static_cast<double>(sample) + kInputOffset) * kInv16Bit);
}

// Float streams may carry values far beyond full scale. Past about 1e37 the
// exciters' float state overflows to infinity and every recursive stage after
// them turns to NaN for the rest of the stream, so a sample enters limited to
// 120 dB above full scale, where no real signal goes and the chain's largest
// gains still leave a wide margin.
constexpr float kFloatInputLimit = 1e6f;

// A non-finite sample would poison every recursive stage for the rest of the
// stream, so it enters as silence (the offset alone).
inline float InFloat(float sample) {
  if (!std::isfinite(sample)) return static_cast<float>(kInputOffset);
  const float limited = sample > kFloatInputLimit    ? kFloatInputLimit
                        : sample < -kFloatInputLimit ? -kFloatInputLimit
                                                     : sample;
  return static_cast<float>(static_cast<double>(limited) + kInputOffset);
}

inline uint8_t Out8(float x) {
  const float y = static_cast<float>(static_cast<double>(x) * 128.0 + 128.5);
  if (y > 255.0f) return 255;
  if (y < 0.0f) return 0;
  return static_cast<uint8_t>(y);
}

inline int16_t Out16(float x) {
  const float y = static_cast<float>(static_cast<double>(x) * 32768.0);
  if (y > 32767.0f) return 32767;
  if (y < -32768.0f) return -32768;
  return static_cast<int16_t>(y);
}

inline float OutFloat(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < -1.0f) return -1.0f;
  return x;
}

}  // namespace convert
}  // namespace veltrane
