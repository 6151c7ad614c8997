#pragma once
// ParamBlock: the 21 normalized parameters of the effect, 84 bytes, field i at
// byte offset 4*i. The same image lives in memory, in the persisted record and
// in the preset table, so it is a plain array of floats and never reordered.
#include <cstddef>
#include <cstdint>

namespace veltrane {

enum ParamField : int32_t {
  kBass = 0,
  kExcite = 1,
  kStereo = 2,
  kEqLow = 3,
  kReserved16 = 4,
  kReserved20 = 5,
  kEqHigh = 6,
  kReserved28 = 7,
  kReserved32 = 8,
  kReverbFeedback = 9,
  kReverbDiffusion = 10,
  kReverbMix = 11,
  kLimit = 12,
  kEqOn = 13,
  kReverbOn = 14,
  kLimitOn = 15,
  kStereoOn = 16,
  kBypass = 17,
  kLink = 18,
  kVolumeLeft = 19,
  kVolumeRight = 20,
};

constexpr int32_t kParamCount = 21;

enum class ParamKind { Level, Switch };

struct ParamInfo {
  const char* name;
  ParamKind kind;
  float defaultValue;
};

// Names exactly as users type them (the command-line tool), kinds, and the
// values of the built-in "(Default)" preset, read from the parameter table
// (ParamUnits.h).
extern const ParamInfo kParamInfo[kParamCount];

struct ParamBlock {
  float values[kParamCount] = {};

  float& operator[](int32_t field) { return values[field]; }
  float operator[](int32_t field) const { return values[field]; }

  static ParamBlock Defaults();
};

static_assert(sizeof(ParamBlock) == 84, "ParamBlock is the 84-byte persisted image");
static_assert(offsetof(ParamBlock, values) == 0, "no header before the fields");

// Index of a field by its name, or -1.
int32_t FindParam(const char* name);

// Clamp a written value into 0..1; NaN becomes 0. Out-of-range writes are
// never refused.
float ClampParam(float v);

}  // namespace veltrane
