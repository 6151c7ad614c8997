#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/Engine.h"
#include "engine/SampleConvert.h"
#include "support/AllocationCounter.h"
#include "support/Formats.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

// Parameters under which the output is the converted input times the channel
// gains: every stage switch off (or bypass on).
ParamBlock Transparent(bool bypass = false) {
  ParamBlock p = ParamBlock::Defaults();
  p[kEqOn] = p[kReverbOn] = p[kLimitOn] = p[kStereoOn] = 0.0f;
  p[kBypass] = bypass ? 1.0f : 0.0f;
  return p;
}

// The defaults with the EQ group, the limiter and bypass switched as given:
// the switches that decide the chain's delay.
ParamBlock DelaySwitches(bool eqOn, bool limitOn, bool bypass) {
  ParamBlock p = ParamBlock::Defaults();
  p[kEqOn] = eqOn ? 1.0f : 0.0f;
  p[kLimitOn] = limitOn ? 1.0f : 0.0f;
  p[kBypass] = bypass ? 1.0f : 0.0f;
  return p;
}

// Drives one engine with one format; counts are frames.
class Stream {
 public:
  Stream(uint16_t bits, uint16_t channels, const ParamBlock& params, uint32_t rate = 44100)
      : format_(test::MakeFormat(bits, channels, rate)) {
    engine_.SetParams(&params);
  }
  Engine& engine() { return engine_; }
  const WaveFormat& format() const { return format_; }

  Result Open() { return engine_.Open(&format_, &format_); }
  // Runs the previous stream's settings once, so the next Open arms the
  // compensation they call for.
  void OpenTwice() {
    ASSERT_EQ(Open(), kOk);
    engine_.Close();
    ASSERT_EQ(Open(), kOk);
  }

  struct Call {
    Result result;
    uint32_t consumed, produced;
  };
  Call Run(int32_t mode, const void* in, uint32_t frames, void* out, uint32_t capacity) {
    Call c{};
    c.consumed = frames;
    c.produced = capacity;
    c.result = engine_.ProcessBuffer(mode, static_cast<const uint8_t*>(in), &c.consumed, static_cast<uint8_t*>(out),
                                     &c.produced);
    return c;
  }

 private:
  WaveFormat format_;
  Engine engine_;
};

TEST(EngineFrame, SixteenBitExtremesSurviveBypass) {
  Stream s(16, 2, Transparent(true));
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);  // no compensation on a first stream
  const int16_t in[4] = {0x7FFF, -32768, 1, -1};
  int16_t out[4] = {};
  const auto c = s.Run(ModeContinue, in, 2, out, 2);
  EXPECT_EQ(c.consumed, 2u);
  EXPECT_EQ(c.produced, 2u);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], -1);
  EXPECT_EQ(s.engine().PeakLeft(), 0.999969482421875f);
  EXPECT_EQ(s.engine().PeakRight(), 1.0f);
}

// The 16-bit input is converted several samples at a time with a scalar
// finish; every value, in calls whose lengths leave every possible remainder,
// must come back unchanged through bypass, each in its own place.
TEST(EngineFrame, EverySixteenBitValueSurvivesBypassInAnyCallLength) {
  std::vector<int16_t> in;
  for (int32_t v = -32768; v <= 32767; ++v) in.push_back(static_cast<int16_t>(v));
  for (const uint32_t callFrames : {1u, 2u, 3u, 5u, 6u, 7u, 1021u, 4410u}) {
    Stream s(16, 1, Transparent(true));
    ASSERT_EQ(s.Open(), kOk);
    s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
    std::vector<int16_t> out(in.size(), 0);
    for (size_t at = 0; at < in.size();) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(callFrames, in.size() - at));
      const auto c = s.Run(ModeContinue, in.data() + at, n, out.data() + at, n);
      ASSERT_EQ(c.produced, n);
      at += n;
    }
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << "call length " << callFrames << ", sample " << i;
  }
}

// 16-bit output is also written several samples at a time: with the left
// channel at x10 every value must come out as ten times itself, clipped, and
// the right at x0.1 as the one-sample conversion makes it, with both peaks
// found wherever in a call their sample sits.
TEST(EngineFrame, EverySixteenBitValueThroughTheChannelGainsInAnyCallLength) {
  ParamBlock p = Transparent();
  p[kVolumeLeft] = 1.0f;   // x10
  p[kVolumeRight] = 0.0f;  // x0.1
  const float rightGain = static_cast<float>(std::pow(10.0, -1.0));
  std::vector<int16_t> in;
  for (int32_t v = -32768; v <= 32767; ++v) {
    in.push_back(static_cast<int16_t>(v));
    in.push_back(static_cast<int16_t>(-1 - v));
  }
  const size_t frames = in.size() / 2;
  for (const uint32_t callFrames : {1u, 2u, 3u, 1021u, 4410u}) {
    Stream s(16, 2, p);
    ASSERT_EQ(s.Open(), kOk);
    s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
    std::vector<int16_t> out(in.size(), 0);
    for (size_t at = 0; at < frames;) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(callFrames, frames - at));
      const auto c = s.Run(ModeContinue, in.data() + 2 * at, n, out.data() + 2 * at, n);
      ASSERT_EQ(c.produced, n);
      at += n;
    }
    for (size_t i = 0; i < frames; ++i) {
      const int32_t left = std::max(-32768, std::min(32767, 10 * in[2 * i]));
      ASSERT_EQ(out[2 * i], left) << "call length " << callFrames << ", frame " << i;
      ASSERT_EQ(out[2 * i + 1], convert::Out16(convert::In16(in[2 * i + 1]) * rightGain))
          << "call length " << callFrames << ", frame " << i;
    }
    // The peaks are a call's own: the last call ends on the largest values.
    EXPECT_EQ(s.engine().PeakLeft(), convert::In16(32767) * 10.0f);
    EXPECT_EQ(s.engine().PeakRight(), rightGain);
  }
}

TEST(EngineFrame, FloatOutputClipsButThePeakSeesTheTrueValue) {
  Stream s(32, 2, Transparent());
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  const float in[4] = {1.5f, -2.0f, 0.25f, 0.5f};
  float out[4] = {};
  s.Run(ModeContinue, in, 2, out, 2);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_EQ(out[2], 0.25f);
  EXPECT_EQ(s.engine().PeakLeft(), 1.5f);
  EXPECT_EQ(s.engine().PeakRight(), 2.0f);
}

TEST(EngineFrame, AllStagesOffIsInputTimesChannelGainClipped) {
  ParamBlock p = Transparent();
  p[kVolumeLeft] = 1.0f;   // x10
  p[kVolumeRight] = 0.0f;  // x0.1
  Stream s(16, 2, p);
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  const int16_t in[6] = {1000, 1000, 4000, -4000, -30000, 30000};
  int16_t out[6] = {};
  s.Run(ModeContinue, in, 3, out, 3);
  const int16_t expected[6] = {10000, 100, 32767, -400, -32768, 3000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(EngineFrame, MonoMeters) {
  struct Case {
    uint16_t bits;
    bool leftMoves;
  } cases[] = {{16, false}, {32, true}, {8, true}};
  for (const Case& c : cases) {
    Stream s(c.bits, 1, Transparent());
    ASSERT_EQ(s.Open(), kOk);
    s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
    std::vector<uint8_t> in(4 * 16), out(4 * 16);
    if (c.bits == 16) {
      const int16_t v = 16384;
      for (int i = 0; i < 16; ++i) std::memcpy(&in[2 * i], &v, 2);
    } else if (c.bits == 32) {
      const float v = 0.5f;
      for (int i = 0; i < 16; ++i) std::memcpy(&in[4 * i], &v, 4);
    } else {
      for (int i = 0; i < 16; ++i) in[i] = 192;
    }
    s.Run(ModeContinue, in.data(), 16, out.data(), 16);
    const float moved = 0.5f;
    EXPECT_EQ(s.engine().PeakLeft(), c.leftMoves ? moved : 1e-7f) << c.bits;
    EXPECT_EQ(s.engine().PeakRight(), c.leftMoves ? 1e-7f : moved) << c.bits;
  }
}

void RecordBlock(void* context, uint32_t frames) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(frames);
}

TEST(EngineFrame, BlocksHoldAtMost1024Samples) {
  Stream s(16, 2, Transparent());
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  std::vector<uint32_t> blocks;
  s.engine().SetBlockObserver(&RecordBlock, &blocks);
  std::vector<int16_t> in(6000, 100), out(6000);
  const auto c = s.Run(ModeContinue, in.data(), 3000, out.data(), 3000);
  EXPECT_EQ(c.consumed, 3000u);
  EXPECT_EQ(c.produced, 3000u);
  EXPECT_EQ(blocks, (std::vector<uint32_t>{512, 512, 512, 512, 512, 440}));  // 1024 x5 + 880 samples
}

// The previous stream's switches decide how much the next one discards.
TEST(EngineFrame, CompensationFollowsThePreviousStream) {
  struct Case {
    bool eq, limit, bypass;
    uint32_t frames;
  } cases[] = {{true, true, false, 1536},
               {true, false, false, 1024},
               {false, true, false, 512},
               {true, true, true, 0},
               {false, false, false, 0}};
  for (const Case& c : cases) {
    Stream s(16, 2, DelaySwitches(c.eq, c.limit, c.bypass));
    ASSERT_EQ(s.Open(), kOk);
    EXPECT_EQ(s.engine().LatencyFrames(), 0u) << "first stream after construction";
    s.engine().Close();
    ASSERT_EQ(s.Open(), kOk);
    EXPECT_TRUE(s.engine().LatencyActive());
    EXPECT_EQ(s.engine().LatencyFrames(), c.frames);
  }
}

TEST(EngineFrame, LatencyDiscardSequence) {
  ParamBlock p = Transparent();
  p[kEqOn] = 1.0f;  // 1024 frames of compensation on the second stream
  Stream s(16, 2, p);
  s.OpenTwice();
  ASSERT_EQ(s.engine().LatencyFrames(), 1024u);
  std::vector<int16_t> in(882, 7), out(882, -5);
  struct Step {
    uint32_t offered, consumed, produced;
  } steps[] = {{441, 441, 0}, {441, 441, 0}, {441, 142, 0}, {299, 299, 299}};
  for (const Step& st : steps) {
    const auto c = s.Run(ModeContinue, in.data(), st.offered, out.data(), 441);
    EXPECT_EQ(c.result, kOk);
    EXPECT_EQ(c.consumed, st.consumed);
    EXPECT_EQ(c.produced, st.produced);
    if (st.produced == 0) {
      EXPECT_EQ(out[0], -5) << "discarded frames write nothing";
      EXPECT_EQ(s.engine().PeakLeft(), 1e-7f);
      EXPECT_EQ(s.engine().PeakRight(), 1e-7f);
    }
  }
  EXPECT_FALSE(s.engine().LatencyActive());
}

TEST(EngineFrame, TailInSlicesOfTheOfferedCapacity) {
  Stream s(16, 2, Transparent());
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  const int16_t loud[2] = {16384, 16384};
  int16_t sink[2];
  s.Run(ModeContinue, loud, 1, sink, 1);
  const float peakBefore = s.engine().PeakLeft();
  s.engine().BeginTail();
  std::vector<int16_t> out(1000);
  for (uint32_t expected : {500u, 500u, 24u}) {
    const auto c = s.Run(ModeTail, nullptr, 0, out.data(), 500);
    EXPECT_EQ(c.result, kOk);
    EXPECT_EQ(c.produced, expected);
  }
  s.Run(ModeContinue, loud, 1, sink, 1);  // a peak to see whether the end touches it
  const float peakAtEnd = s.engine().PeakLeft();
  const auto end = s.Run(ModeTail, nullptr, 0, out.data(), 500);
  EXPECT_EQ(end.result, kTailDone);
  EXPECT_EQ(end.produced, 0u);
  EXPECT_FALSE(s.engine().TailActive());
  EXPECT_EQ(s.engine().PeakLeft(), peakAtEnd) << "the call that ends the tail leaves the peaks";
  EXPECT_NE(peakBefore, 1e-7f);
}

// With nothing left to discard the tail is 1024 frames, or the delay of the
// switches applied at the end of the stream where that is longer: the
// exciters and the limiter together hold back 1536 frames, and a 1024-frame
// tail would leave 512 input frames inside the chain.
TEST(EngineFrame, OneTailCoveringTheChainsDelayWhenNothingIsLeftToDiscard) {
  struct Case {
    bool eqOn, limitOn, bypass;
    uint32_t tail;
  } const cases[] = {
      {true, true, false, 1536},   {true, false, false, 1024}, {false, true, false, 1024},
      {false, false, false, 1024}, {true, true, true, 1024},
  };
  for (const Case& k : cases) {
    Stream s(32, 1, DelaySwitches(k.eqOn, k.limitOn, k.bypass));
    ASSERT_EQ(s.Open(), kOk);
    s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
    s.engine().BeginTail();
    std::vector<float> out(4096);
    uint32_t total = 0;
    for (int guard = 0; guard < 10; ++guard) {
      const auto c = s.Run(ModeTail, nullptr, 0, out.data(), 4096);
      total += c.produced;
      if (c.result == kTailDone) break;
    }
    EXPECT_EQ(total, k.tail) << "eq " << k.eqOn << " limiter " << k.limitOn << " bypass " << k.bypass;
  }
}

// End of stream while 1536 frames are still to be discarded: both counters
// saturate at 0 and the tail ends instead of wrapping into billions of frames.
TEST(EngineFrame, TailDuringDiscardSaturates) {
  Stream s(16, 2, ParamBlock::Defaults());
  s.OpenTwice();
  ASSERT_EQ(s.engine().LatencyFrames(), 1536u);
  s.engine().BeginTail();
  std::vector<int16_t> out(2 * 4096);
  auto c = s.Run(ModeTail, nullptr, 0, out.data(), 4096);
  EXPECT_EQ(c.result, kOk);
  EXPECT_EQ(c.produced, 0u);
  EXPECT_EQ(s.engine().LatencyFrames(), 0u);
  EXPECT_EQ(s.engine().TailFrames(), 0u);
  c = s.Run(ModeTail, nullptr, 0, out.data(), 4096);
  EXPECT_EQ(c.result, kTailDone);
}

// A tail before the first input of a stream armed with no compensation counts
// its blocks against a latencyFrames of 0.
TEST(EngineFrame, TailBeforeFirstInputWithZeroCompensation) {
  Stream s(16, 1, ParamBlock::Defaults());
  ASSERT_EQ(s.Open(), kOk);  // first stream: armed with 0 frames
  s.engine().BeginTail();
  std::vector<int16_t> out(4096);
  uint32_t calls = 0;
  Stream::Call c{};
  do {
    c = s.Run(ModeTail, nullptr, 0, out.data(), 300);
    ASSERT_LE(c.produced, 300u);
  } while (c.result != kTailDone && ++calls < 20);
  EXPECT_EQ(c.result, kTailDone);
  EXPECT_EQ(s.engine().LatencyFrames(), 0u);
}

// Outside the tail the engine never writes past the offered capacity: it
// takes only as much input as it can put out, and the caller offers the rest.
TEST(EngineFrame, CapacitySmallerThanInput) {
  Stream s(16, 2, Transparent());
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  std::vector<int16_t> in(2000, 1234);
  std::vector<int16_t> out(2000 + 16, 0x5A5A);
  auto c = s.Run(ModeContinue, in.data(), 1000, out.data(), 300);
  EXPECT_EQ(c.consumed, 300u);
  EXPECT_EQ(c.produced, 300u);
  EXPECT_EQ(out[599], 1234);
  EXPECT_EQ(out[600], 0x5A5A) << "guard word written";
  c = s.Run(ModeContinue, in.data(), 1000, out.data(), 0);
  EXPECT_EQ(c.consumed, 0u);
  EXPECT_EQ(c.produced, 0u);
  // Null count pointers count as zero and are not written.
  EXPECT_EQ(s.engine().ProcessBuffer(ModeContinue, nullptr, nullptr, nullptr, nullptr), kOk);
}

TEST(EngineFrame, UnsupportedFormatsConsumeNothing) {
  struct Case {
    uint16_t bits, channels;
  } cases[] = {{24, 2}, {12, 1}, {64, 2}, {0, 2}, {16, 6}, {16, 0}};
  for (const Case& c : cases) {
    WaveFormat f = test::MakeFormat(c.bits, c.channels, 44100);
    Engine e;
    ASSERT_EQ(e.Open(&f, &f), kOk);
    std::vector<uint8_t> in(4096), out(4096);
    uint32_t n = 100, m = 100;
    EXPECT_EQ(e.ProcessBuffer(ModeContinue, in.data(), &n, out.data(), &m), kInvalidArg);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m, 0u);
  }
}

TEST(EngineFrame, NonFiniteInputDoesNotPoisonTheStream) {
  Stream s(32, 2, ParamBlock::Defaults());
  ASSERT_EQ(s.Open(), kOk);
  s.Run(ModeDiscontinuity, nullptr, 0, nullptr, 0);
  std::vector<float> in(2048, 0.25f), out(2048);
  in[10] = std::numeric_limits<float>::quiet_NaN();
  in[11] = std::numeric_limits<float>::infinity();
  in[500] = -std::numeric_limits<float>::infinity();
  for (int call = 0; call < 20; ++call) {
    s.Run(ModeContinue, in.data(), 1024, out.data(), 1024);
    for (float v : out) ASSERT_TRUE(std::isfinite(v) && v >= -1.0f && v <= 1.0f) << call;
  }
  EXPECT_TRUE(std::isfinite(s.engine().PeakLeft()));
}

TEST(EngineFrame, ProcessBufferAllocatesNothing) {
  Stream s(16, 2, ParamBlock::Defaults());
  ASSERT_EQ(s.Open(), kOk);
  std::vector<int16_t> in(8820, 300), out(8820);
  const int64_t before = test::AllocationCount();
  for (int i = 0; i < 5; ++i) s.Run(i == 0 ? ModeDiscontinuity : ModeContinue, in.data(), 4410, out.data(), 4410);
  s.engine().SetLevel(kBass, 0.3f);
  s.Run(ModeContinue, in.data(), 4410, out.data(), 4410);
  s.engine().BeginTail();
  while (s.Run(ModeTail, nullptr, 0, out.data(), 4410).result != kTailDone) {
  }
  EXPECT_EQ(test::AllocationCount(), before);
}

TEST(EngineFrame, ProcessingOutsideAnOpenStreamIsRefused) {
  Engine e;
  uint8_t buf[16];
  uint32_t n = 4, m = 4;
  EXPECT_EQ(e.ProcessBuffer(ModeContinue, buf, &n, buf, &m), kUnexpected);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m, 0u);
}

TEST(EngineFrame, MeterLevel) {
  EXPECT_NEAR(Engine::MeterLevel(0.5f), 0.9164, 1e-4);
  EXPECT_EQ(Engine::MeterLevel(1.0f), 1.0f);
  EXPECT_EQ(Engine::MeterLevel(1e-7f), 0.0f);
  EXPECT_EQ(Engine::MeterLevel(static_cast<float>(std::pow(10.0, -3.6))), 0.0f);
  EXPECT_NEAR(Engine::MeterLevel(1e-3f), 1.0 - 3 * 0.2777777777778, 1e-6);
}

}  // namespace
}  // namespace veltrane
