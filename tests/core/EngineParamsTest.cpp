/*
 * Exercises the parameter side of Engine: how writes are stored, how they are flagged, and when
 * they reach the settings the stages use. SetLevel, SetSwitch and SetParams write one live block
 * of values held to 0..1, and two separate flags record the change: SnapshotParams clears one,
 * ClearDirty the other. The mapping tests skip that block and hand theirs straight to ApplyParams,
 * then read Applied(). The last test opens a stream and watches the left gain to tell which calls
 * turned the live block into applied settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/Engine.h"
#include "support/Formats.h"

namespace veltrane {
namespace {

// An engine as the filter leaves it after construction: the default preset
// selected through SetParams.
struct DefaultEngine {
  Engine engine;
  DefaultEngine() {
    const ParamBlock d = ParamBlock::Defaults();
    engine.SetParams(&d);
  }
  // Clear paramsChanged (through a snapshot) and dirty.
  void Settle() {
    // The copied values are thrown away; the snapshot is taken for its side effect alone. It
    // leaves dirty set, so ClearDirty has to be called as well.
    ParamBlock scratch;
    engine.SnapshotParams(&scratch);
    engine.ClearDirty();
  }
};

// Uses a bare Engine because DefaultEngine would already have replaced the zeros with the default
// preset. The change flag starts out set although nothing was written, while dirty does not.
TEST(EngineParams, ConstructionState) {
  Engine e;
  ParamBlock b;
  ASSERT_EQ(e.GetParams(&b), kOk);
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(b[i], 0.0f);
  EXPECT_TRUE(e.ParamsChanged());
  EXPECT_FALSE(e.IsDirty());
  EXPECT_FALSE(e.ApplyOk());
  EXPECT_FALSE(e.Applied().eqOn);
  EXPECT_EQ(e.Applied().gainLeft, 0.0f);
  EXPECT_EQ(e.PeakLeft(), 1e-7f);
  EXPECT_EQ(e.SampleRate(), 0u);
}

// The comparison is made after clamping: writing 7.0 over 1.0 clamps to 1.0 and raises no flag,
// while NaN over 0.5 is stored as 0.0 and raises both.
TEST(EngineParams, LevelWritesClampAndFlagOnlyRealChanges) {
  struct Case {
    float start, write, stored;
    bool flags;
  } cases[] = {
      {0.5f, 1.5f, 1.0f, true},
      {0.5f, -0.2f, 0.0f, true},
      {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
      {0.5f, 0.5f, 0.5f, false},   // the value already there sets nothing
      {0.0f, -0.0f, 0.0f, false},  // -0.0 equals 0.0
      {1.0f, 7.0f, 1.0f, false},   // clamps to what is stored
      {0.0f, 0.25f, 0.25f, true},
  };
  for (const Case& c : cases) {
    DefaultEngine d;
    // The starting value is written before Settle, so the flags checked below can come only from
    // the write under test.
    d.engine.SetLevel(kBass, c.start);
    d.Settle();
    EXPECT_EQ(d.engine.SetLevel(kBass, c.write), kOk);
    float v = -1;
    d.engine.GetLevel(kBass, &v);
    EXPECT_EQ(v, c.stored) << c.write;
    EXPECT_EQ(d.engine.ParamsChanged(), c.flags) << c.write;
    EXPECT_EQ(d.engine.IsDirty(), c.flags) << c.write;
  }
}

TEST(EngineParams, SwitchWrites) {
  struct Case {
    uint8_t write;
    float stored;
  } cases[] = {{0, 0.0f}, {1, 1.0f}, {2, 1.0f}, {255, 1.0f}};
  for (const Case& c : cases) {
    DefaultEngine d;
    d.engine.SetSwitch(kLink, c.write);
    float v = -1;
    // Neither 9 nor the -1 above is a possible result, so a getter that wrote nothing would fail
    // the test.
    uint8_t s = 9;
    d.engine.GetLevel(kLink, &v);
    d.engine.GetSwitch(kLink, &s);
    EXPECT_EQ(v, c.stored);
    EXPECT_EQ(s, c.stored != 0.0f ? 1 : 0);
  }
  // A whole-block write may leave any value in a switch; non-zero is on.
  DefaultEngine d;
  // SetSwitch stores only 0.0 or 1.0, so a fractional switch value has to come in through
  // SetParams.
  ParamBlock b = ParamBlock::Defaults();
  b[kBypass] = 0.5f;
  d.engine.SetParams(&b);
  uint8_t s = 0;
  d.engine.GetSwitch(kBypass, &s);
  EXPECT_EQ(s, 1);
}

TEST(EngineParams, SetParamsAlwaysFlagsAndClamps) {
  DefaultEngine d;
  d.Settle();
  ParamBlock same;
  d.engine.GetParams(&same);
  // Unlike SetLevel, a whole-block write raises both flags even when every value equals the stored
  // one.
  d.engine.SetParams(&same);
  EXPECT_TRUE(d.engine.ParamsChanged());
  EXPECT_TRUE(d.engine.IsDirty());

  ParamBlock wild = ParamBlock::Defaults();
  wild[kLink] = 2.0f;
  wild[kBass] = -1.0f;
  wild[kReverbMix] = std::numeric_limits<float>::quiet_NaN();
  d.engine.SetParams(&wild);
  ParamBlock out;
  d.engine.GetParams(&out);
  EXPECT_EQ(out[kLink], 1.0f);
  EXPECT_EQ(out[kBass], 0.0f);
  EXPECT_EQ(out[kReverbMix], 0.0f);
  EXPECT_EQ(out[kEqLow], 0.5f);
}

TEST(EngineParams, SnapshotReportsAndClearsTheChangeFlag) {
  DefaultEngine d;
  ParamBlock snap;
  // The constructor's SetParams left the change flag set, so the first snapshot reports true and
  // the second, with no write between, false.
  EXPECT_TRUE(d.engine.SnapshotParams(&snap));
  EXPECT_EQ(snap[kEqOn], 1.0f);
  EXPECT_FALSE(d.engine.SnapshotParams(&snap));
  d.engine.SetLevel(kExcite, 0.75f);
  EXPECT_TRUE(d.engine.SnapshotParams(&snap));
  EXPECT_EQ(snap[kExcite], 0.75f);
  EXPECT_TRUE(d.engine.IsDirty());  // a snapshot does not touch dirty
}

TEST(EngineParams, NullAndOutOfRangeArguments) {
  Engine e;
  EXPECT_EQ(e.GetParams(nullptr), kPointer);
  EXPECT_EQ(e.SetParams(nullptr), kPointer);
  EXPECT_EQ(e.GetLevel(kBass, nullptr), kPointer);
  EXPECT_EQ(e.GetSwitch(kBass, nullptr), kPointer);
  float v;
  // Valid indices run from 0 to kParamCount - 1; this call and the next try one step beyond each
  // end.
  EXPECT_EQ(e.GetLevel(kParamCount, &v), kInvalidArg);
  EXPECT_EQ(e.SetLevel(-1, 0.5f), kInvalidArg);
}

TEST(EngineParams, ApplyMappings) {
  struct Case {
    float v;
    float gain;    // 10^(2v-1)
    float db;      // v*20-10
    float thresh;  // 10^(-v)
  } cases[] = {
      {0.0f, 0.1f, -10.0f, 1.0f},
      {0.5f, 1.0f, 0.0f, static_cast<float>(0.31622776601683794)},
      {1.0f, 10.0f, 10.0f, 0.1f},
      {0.25f, static_cast<float>(0.31622776601683794), -5.0f, static_cast<float>(0.5623413251903491)},
  };
  for (const Case& c : cases) {
    Engine e;
    ParamBlock p = ParamBlock::Defaults();
    p[kVolumeLeft] = c.v;
    // The right channel gets the mirrored value so that swapped channels would show: 0.25 gives
    // 10^-0.5 = 0.316 on the left and 10^0.5 = 3.162 on the right.
    p[kVolumeRight] = 1.0f - c.v;
    p[kEqLow] = c.v;
    p[kEqHigh] = c.v;
    p[kLimit] = c.v;
    p[kBass] = c.v;
    p[kReverbDiffusion] = c.v;
    ASSERT_EQ(e.ApplyParams(p), kOk);
    const AppliedSettings& a = e.Applied();
    EXPECT_EQ(a.gainLeft, c.gain) << c.v;
    EXPECT_EQ(a.gainRight, static_cast<float>(std::pow(10.0, 2.0 * (1.0 - c.v) - 1.0)));
    EXPECT_EQ(a.lowGainDb, c.db);
    EXPECT_EQ(a.highGainDb, c.db);
    EXPECT_EQ(a.threshold, c.thresh);
    EXPECT_EQ(a.drive, c.v);
    EXPECT_EQ(a.diffusion, c.v);
    // The two frequencies and the Q do not follow c.v; they are the same in all four cases.
    EXPECT_EQ(a.lowFrequency, 400.0f);
    EXPECT_EQ(a.highFrequency, 1000.0f);
    EXPECT_EQ(a.lowQ, 1.0f);
    EXPECT_TRUE(e.ApplyOk());
  }
}

TEST(EngineParams, AppliedSwitchesFollowNonZero) {
  Engine e;
  ParamBlock p;  // all zero
  // There is no halfway threshold: even 0.001 counts as on.
  p[kEqOn] = 0.001f;
  p[kLimitOn] = 1.0f;
  p[kLink] = 1.0f;  // not an engine switch
  e.ApplyParams(p);
  EXPECT_TRUE(e.Applied().eqOn);
  EXPECT_FALSE(e.Applied().reverbOn);
  EXPECT_FALSE(e.Applied().stereoOn);
  EXPECT_TRUE(e.Applied().limitOn);
  EXPECT_FALSE(e.Applied().bypass);
}

// When ProcessBuffer applies a snapshot: on a change or after a failed apply,
// never in tail mode, and always at a discontinuity after the first call.
TEST(EngineParams, ProcessBufferApplyRules) {
  const WaveFormat f = test::MakeFormat(16, 1, 44100);
  DefaultEngine d;
  Engine& e = d.engine;
  ASSERT_EQ(e.Open(&f, &f), kOk);
  int16_t in[8] = {};
  int16_t out[8];
  uint32_t n = 0, m = 0;
  // An empty first call gets the stream past its start before the tail is armed.
  ASSERT_EQ(e.ProcessBuffer(ModeDiscontinuity, reinterpret_cast<uint8_t*>(in), &n, reinterpret_cast<uint8_t*>(out), &m),
            kOk);
  ASSERT_FALSE(e.LatencyActive());

  e.SetLevel(kVolumeLeft, 1.0f);
  e.BeginTail();
  n = 0;
  m = 8;
  e.ProcessBuffer(ModeTail, nullptr, &n, reinterpret_cast<uint8_t*>(out), &m);
  // 1.0 is the gain from before the write; the pending level of 1.0 would have given 10^(2*1-1) =
  // 10.
  EXPECT_EQ(e.Applied().gainLeft, 1.0f) << "a change during the tail is not applied";
  EXPECT_FALSE(e.ParamsChanged()) << "but it is consumed";

  // A discontinuity re-applies even without a change.
  e.Close();
  ASSERT_EQ(e.Open(&f, &f), kOk);
  EXPECT_EQ(e.Applied().gainLeft, 10.0f) << "Open applies the live block";
  e.SetLevel(kVolumeLeft, 0.0f);
  ParamBlock scratch;
  e.SnapshotParams(&scratch);  // consumed elsewhere: nothing changed from here on
  // Both counts are overwritten by each call, so they are set again before the next one.
  n = 1;
  m = 1;
  // This is the reopened stream's first call, which makes the discontinuity below a later one, and
  // that one must apply. With the flag already cleared, the gain stays at 10 although the live
  // block now holds 0.0.
  e.ProcessBuffer(ModeContinue, reinterpret_cast<uint8_t*>(in), &n, reinterpret_cast<uint8_t*>(out), &m);
  EXPECT_EQ(e.Applied().gainLeft, 10.0f);
  n = 1;
  m = 1;
  e.ProcessBuffer(ModeDiscontinuity, reinterpret_cast<uint8_t*>(in), &n, reinterpret_cast<uint8_t*>(out), &m);
  // The live level of 0.0 is picked up without any flag: 10^(2*0-1) = 0.1.
  EXPECT_EQ(e.Applied().gainLeft, 0.1f);
}

}  // namespace
}  // namespace veltrane
