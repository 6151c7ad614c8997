#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace veltrane
