#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "stages/LanePair.h"

namespace veltrane {
namespace {

// A recursion in both lanes whose state is rounded to float on every step,
// as the crossovers run: each lane must be exactly the scalar recursion. GCC
// 12's SLP vectorizer drops such a pair of roundings in the plain branch at
// -O2 (the state then keeps double precision), which is why the
// native-scalar preset builds without it; this catches the fault coming back.
// The loop stands alone, as in a stage's kernel, with its state in memory:
// that is where the vectorizer pairs the two lanes' roundings. It is called
// through a volatile pointer so that it is not inlined into the test.
void RunRecursion(LanePair& state, const LanePair& coefficient, const LanePair& input, int32_t steps) {
  for (int32_t i = 0; i < steps; ++i) state = (input - coefficient * state).RoundedToFloat();
}

TEST(LanePair, RoundingEachStepMatchesTheScalarRecursionInBothLanes) {
  const float k = -0.7f;
  for (int32_t steps : {1, 2, 3, 17, 64}) {
    float scalarLo = 0.1f;
    float scalarHi = 0.2f;
    LanePair state = LanePair::Of(scalarLo, scalarHi);
    void (*volatile run)(LanePair&, const LanePair&, const LanePair&, int32_t) = RunRecursion;
    run(state, LanePair::Splat(k), LanePair::Of(0.3f, 0.4f), steps);
    for (int32_t i = 0; i < steps; ++i) {
      scalarLo = static_cast<float>(0.3f - static_cast<double>(k) * scalarLo);
      scalarHi = static_cast<float>(0.4f - static_cast<double>(k) * scalarHi);
    }
    EXPECT_EQ(state.Lo(), static_cast<double>(scalarLo)) << steps << " steps";
    EXPECT_EQ(state.Hi(), static_cast<double>(scalarHi)) << steps << " steps";
  }
}

uint32_t BitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The same float, or both NaN (which NaN the hardware gives is not ours).
::testing::AssertionResult SameFloat(float a, float b) {
  if ((std::isnan(a) && std::isnan(b)) || BitsOf(a) == BitsOf(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " (0x" << std::hex << BitsOf(a) << ") against " << b << " (0x"
                                       << BitsOf(b) << ")";
}

// Operands for the float-against-double checks: zeros, the smallest and
// largest subnormals and normals, infinities and NaN, values a float step
// apart, then random floats over the whole exponent range and close to one.
std::vector<float> Operands() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0f,
                          -0.0f,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          std::nextafter(std::numeric_limits<float>::min(), 0.0f),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          inf,
                          -inf,
                          std::numeric_limits<float>::quiet_NaN(),
                          1.0f,
                          std::nextafter(1.0f, 2.0f),
                          std::nextafter(1.0f, 0.0f),
                          -0.5f,
                          3.0f,
                          1e-30f,
                          1e30f};
  std::mt19937 random(20261225);
  std::uniform_int_distribution<uint32_t> anyBits;
  std::uniform_real_distribution<float> nearOne(-2.0f, 2.0f);
  for (int32_t i = 0; i < 400; ++i) {
    const uint32_t bits = anyBits(random);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    v.push_back(f);
    v.push_back(nearOne(random));
  }
  return v;
}

// The stages form a float-held sum, difference, product or quotient either
// in float (FloatPair) or in double rounded to float, and rely on the two
// being the same bits; a build that flushes subnormals or evaluates float
// arithmetic in another precision would break that, and this says so.
TEST(FloatPair, EachStepIsTheDoubleFormRoundedToFloat) {
  const std::vector<float> operands = Operands();
  for (size_t i = 0; i < operands.size(); ++i) {
    const float a = operands[i];
    const float b = operands[(i * 7919 + 13) % operands.size()];
    const float c = operands[(i + 1) % operands.size()];
    const FloatPair x = FloatPair::Of(a, c);
    const FloatPair y = FloatPair::Of(b, a);
    const LanePair dx = LanePair::Of(a, c);
    const LanePair dy = LanePair::Of(b, a);
    struct Case {
      const char* name;
      FloatPair inFloat;
      LanePair inDouble;
    };
    const Case cases[] = {{"+", x + y, dx + dy}, {"-", x - y, dx - dy}, {"*", x * y, dx * dy}, {"/", x / y, dx / dy}};
    for (const Case& k : cases) {
      const FloatPair rounded = k.inDouble.Narrow();
      EXPECT_TRUE(SameFloat(k.inFloat.Lo(), rounded.Lo())) << a << " " << k.name << " " << b;
      EXPECT_TRUE(SameFloat(k.inFloat.Hi(), rounded.Hi())) << c << " " << k.name << " " << a;
      EXPECT_TRUE(SameFloat(k.inFloat.Widen().Narrow().Lo(), k.inFloat.Lo())) << "widening is exact";
    }
  }
}

// A product of two floats is exact in double, so the fused multiply-add
// (where the processor has one) and the separate multiply and add agree.
TEST(LanePair, MulAddOfFloatsIsTheSeparateMultiplyAndAdd) {
  const std::vector<float> operands = Operands();
  for (size_t i = 0; i < operands.size(); ++i) {
    const double a = operands[i];
    const double b = operands[(i * 7919 + 13) % operands.size()];
    const double c = operands[(i * 104729 + 5) % operands.size()] * 3.0;  // a sum term need not be a float
    const double fused = LanePair::MulAdd(LanePair::Splat(a), LanePair::Splat(b), LanePair::Splat(c)).Lo();
    const double fusedNeg = LanePair::NegMulAdd(LanePair::Splat(a), LanePair::Splat(b), LanePair::Splat(c)).Lo();
    const double product = a * b;
    for (const auto& [got, want] : {std::pair{fused, c + product}, std::pair{fusedNeg, c - product},
                                    std::pair{ExactMulAdd(a, b, c), c + product}}) {
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << a << " " << b << " " << c;
      } else {
        EXPECT_EQ(got, want) << a << " * " << b << " + " << c;
      }
    }
  }
}

}  // namespace
}  // namespace veltrane
