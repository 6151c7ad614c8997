// Which stage computes with subnormal numbers on a silent tail. The SSE unit
// records in MXCSR every operation that read a subnormal operand (DE) or
// rounded a result into the subnormal range (UE); on many processors each such
// operation costs a microcode assist, so a live host playing silence for hours
// pays for every one. The flags are cleared before each step of the chain and
// read after it, block by block, on silence from a cold start (the stages see
// the input offset alone) and on digital silence after music, at the demo
// setting; a step's count is the number of blocks in which it raised one.
//
// Where they come from: with the EQ group on, the bass exciter's 40 Hz
// highpass (double, direct form I) settles on the offset's constant at a
// rounding residue near 3e-43, whose float is subnormal, for as long as the
// silence lasts, and the crossovers' float state decays through the subnormal
// range; every later step then reads them. With the EQ group off, the
// widener's float highpass decays on the constant mid the same way. That is
// the stages' own defined arithmetic (their plain forms raise the flags in
// the same blocks as the fast forms, below), so the file tools and the filter
// keep it, and the LV2 plugin runs with flush-to-zero and denormals-are-zero
// instead, under which no operand is subnormal and the underflow flag only
// marks results flushed to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Linux on x86-64 only: there every float and double operation is an SSE one
// (x87 arithmetic, as a 32-bit build may use, records nothing in MXCSR).
#if defined(__x86_64__) && !defined(_WIN32)
#include <xmmintrin.h>
#define VELTRANE_HAS_MXCSR 1
#endif

#include "engine/BlockSink.h"
#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/StageChain.h"
#include "stages/BassExciter.h"
#include "stages/EqBand.h"
#include "stages/ExciterStage.h"
#include "stages/ReverbStage.h"
#include "support/Formats.h"
#include "support/ParamSettings.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

#ifdef VELTRANE_HAS_MXCSR
constexpr uint32_t kDenormalFlag = 0x0002;   // DE: a subnormal operand
constexpr uint32_t kUnderflowFlag = 0x0010;  // UE: a result rounded into the subnormal range
constexpr uint32_t kStatusFlags = 0x003f;
constexpr uint32_t kFlushModes = 0x8040;  // flush-to-zero, denormals-are-zero

// Clears the flags and sets `modes` (the flush bits) for what follows.
void ClearFlags(uint32_t modes) {
  _mm_setcsr((_mm_getcsr() & ~kStatusFlags & ~kFlushModes) | modes);
}
uint32_t Flags() {
  return _mm_getcsr() & (kDenormalFlag | kUnderflowFlag);
}

// The demo setting: every group on (or all but the EQ group).
ParamBlock DemoParams(bool eqOn) {
  ParamBlock p = test::ParamsWith({{kBass, 0.6f},
                                   {kExcite, 0.5f},
                                   {kStereo, 0.5f},
                                   {kReverbFeedback, 0.4f},
                                   {kReverbDiffusion, 0.6f},
                                   {kReverbMix, 0.25f},
                                   {kLimit, 0.2f}});
  p[kEqOn] = eqOn ? 1.0f : 0.0f;
  return p;
}

// Room for the chain's steps, then the output.
constexpr int32_t kMaxSteps = 16;

int32_t Steps() {
  return Engine::StepCount() + 1;
}
const char* StepName(int32_t step) {
  return step < Engine::StepCount() ? StageChain::StepName(step) : "output";
}
// The step of that name (-1: none).
int32_t StepNamed(const std::string& name) {
  for (int32_t s = 0; s < Engine::StepCount(); ++s) {
    if (name == StageChain::StepName(s)) return s;
  }
  return -1;
}

struct Counts {
  std::array<uint32_t, kMaxSteps> denormal{};
  std::array<uint32_t, kMaxSteps> underflow{};
  std::array<uint32_t, kMaxSteps> last{};  // the last block with either flag, +1
  uint32_t blocks = 0;
};

// Runs every block through the chain step by step with the flags cleared
// before and read after each step, and the output stage (gains, meters,
// conversion) last; counting starts when `counting` is set.
class CountingSink : public BlockSink {
 public:
  CountingSink(Engine& engine, uint32_t modes, std::vector<float>& output)
      : engine_(engine), modes_(modes), output_(output) {}

  float* NextBlock() override { return block_.data(); }
  void EndBlock(uint32_t frames, bool output) override {
    float* current = block_.data();
    float* spare = spare_.data();
    for (int32_t step = 0; step < Engine::StepCount(); ++step) {
      ClearFlags(modes_);
      float* result = engine_.RunSteps(step, step + 1, current, spare, carry_, frames);
      Note(step, Flags());
      if (result != current) std::swap(current, spare);
    }
    ClearFlags(modes_);
    engine_.FinishBlock(current, spare, reinterpret_cast<uint8_t*>(out_.data()), frames);
    Note(Engine::StepCount(), Flags());
    if (counting) ++counts.blocks;
    if (output) output_.insert(output_.end(), out_.begin(), out_.begin() + frames * 2);
  }

  bool counting = false;
  Counts counts;

 private:
  void Note(int32_t step, uint32_t flags) {
    if (!counting) return;
    if (flags != 0) counts.last[static_cast<size_t>(step)] = counts.blocks + 1;
    if (flags & kDenormalFlag) ++counts.denormal[static_cast<size_t>(step)];
    if (flags & kUnderflowFlag) ++counts.underflow[static_cast<size_t>(step)];
  }

  Engine& engine_;
  uint32_t modes_;
  std::vector<float>& output_;
  std::array<float, Engine::kBlockSamples> block_{};
  std::array<float, Engine::kBlockSamples> spare_{};
  std::array<float, Engine::kBlockSamples> out_{};
  Engine::StepCarry carry_{};
};

struct TailRun {
  Counts counts;
  std::vector<float> output;     // what came out of the steps, counted part and all
  std::vector<float> reference;  // the same input through ProcessBuffer
};

// `musicSeconds` of music (none: a cold start on silence), then
// `silenceSeconds` of exact zeros, counted; 32-bit float stereo, the flush
// bits `modes` in force throughout.
TailRun SilentTail(uint32_t rate, double musicSeconds, double silenceSeconds, bool eqOn, uint32_t modes) {
  const uint32_t saved = _mm_getcsr();
  ClearFlags(modes);
  const WaveFormat format = test::MakeFormat(32, 2, rate);
  const ParamBlock params = DemoParams(eqOn);
  Engine engine, reference;
  for (Engine* e : {&engine, &reference}) {
    e->SetParams(&params);
    EXPECT_EQ(e->Open(&format, &format), kOk);
  }
  TailRun run;
  CountingSink sink(engine, modes, run.output);
  const uint32_t musicFrames = static_cast<uint32_t>(musicSeconds * rate);
  const std::vector<float> music = test::TestSignal(rate, 3).FramesFloat(musicFrames, 2);
  const std::vector<float> silence(static_cast<size_t>(silenceSeconds * rate) * 2, 0.0f);
  std::vector<float> out(4096 * 2);
  auto feed = [&](const std::vector<float>& in) {
    const uint32_t frames = static_cast<uint32_t>(in.size() / 2);
    for (uint32_t done = 0; done < frames;) {
      const uint8_t* from = reinterpret_cast<const uint8_t*>(in.data() + 2 * size_t{done});
      uint32_t n = std::min<uint32_t>(frames - done, 4096), room = n;
      EXPECT_EQ(engine.ProcessBufferTo(ModeContinue, from, &n, &room, sink), kOk);
      uint32_t m = n, produced = n;
      EXPECT_EQ(reference.ProcessBuffer(ModeContinue, from, &m, reinterpret_cast<uint8_t*>(out.data()), &produced),
                kOk);
      run.reference.insert(run.reference.end(), out.begin(), out.begin() + 2 * produced);
      done += n;
    }
  };
  feed(music);
  sink.counting = true;
  feed(silence);
  run.counts = sink.counts;
  engine.Close();
  reference.Close();
  _mm_setcsr(saved);
  return run;
}

std::string Report(const Counts& c) {
  std::string text;
  for (int32_t s = 0; s < Steps(); ++s) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-22s denormal operand in %5u blocks, underflow in %5u (of %u), last %u\n",
                  StepName(s), c.denormal[static_cast<size_t>(s)], c.underflow[static_cast<size_t>(s)], c.blocks,
                  c.last[static_cast<size_t>(s)]);
    text += line;
  }
  return text;
}
#endif

// In the tools' IEEE arithmetic: with the EQ group off only the widener
// raises either flag on the silence; with it on, the bass exciter's step
// raises them to the end of the silence and the steps after it read them.
// The counts under the plugin's flush-to-zero and denormals-are-zero are
// reported beside (there the underflow flag marks results flushed to zero).
TEST(SubnormalFlags, PerStepOnASilentTail) {
#ifndef VELTRANE_HAS_MXCSR
  GTEST_SKIP() << "counted on x86-64 Linux only";
#else
  const struct {
    uint32_t rate;
    double music;
    bool eqOn;
  } cases[] = {{44100, 0.0, true}, {44100, 2.0, true},  {48000, 2.0, true},
               {96000, 1.0, true}, {44100, 0.0, false}, {44100, 2.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.music << " s of music first, EQ group "
                                    << (c.eqOn ? "on" : "off"));
    const TailRun ieee = SilentTail(c.rate, c.music, 20.0, c.eqOn, 0);
    const TailRun flushed = SilentTail(c.rate, c.music, 20.0, c.eqOn, kFlushModes);
    std::printf("%u Hz, %.0f s of music then 20 s of silence, EQ group %s; IEEE:\n%sflush-to-zero:\n%s", c.rate,
                c.music, c.eqOn ? "on" : "off", Report(ieee.counts).c_str(), Report(flushed.counts).c_str());
    ASSERT_GT(ieee.counts.blocks, 0u);
    const int32_t bass = StepNamed("bass exciter");
    const int32_t widener = StepNamed("widener");
    const int32_t limiter = StepNamed("limiter");
    ASSERT_GE(bass, 0);
    ASSERT_GE(widener, 0);
    ASSERT_GE(limiter, 0);
    for (int32_t s = 0; s < Steps(); ++s) {
      SCOPED_TRACE(StepName(s));
      if (!c.eqOn && s != widener) {
        EXPECT_EQ(ieee.counts.denormal[static_cast<size_t>(s)], 0u);
        EXPECT_EQ(ieee.counts.underflow[static_cast<size_t>(s)], 0u);
      }
    }
    if (c.eqOn) {
      EXPECT_EQ(ieee.counts.last[static_cast<size_t>(bass)], ieee.counts.blocks) << "the highpass's residue stays";
      EXPECT_GT(ieee.counts.denormal[static_cast<size_t>(limiter)], 0u) << "and the steps after it read it";
    }
    // The same samples as the engine's own ProcessBuffer, in IEEE mode.
    ASSERT_EQ(ieee.output.size(), ieee.reference.size());
    EXPECT_TRUE(ieee.output == ieee.reference);
  }
#endif
}

#ifdef VELTRANE_HAS_MXCSR
// The flags each block of a stage raised, block by block, running `process`
// over the input offset's silence after `lead` (the same input for both
// forms: the previous stage's output in the chain).
template <class Stage, class Process>
std::vector<uint32_t> FlagsPerBlock(Stage& stage, const std::vector<float>& in, Process process,
                                    std::vector<float>& out) {
  std::vector<uint32_t> flags;
  out.assign(in.size(), 0.0f);
  for (size_t at = 0; at + Engine::kBlockSamples <= in.size(); at += Engine::kBlockSamples) {
    ClearFlags(0);
    process(stage, in.data() + at, out.data() + at);
    flags.push_back(Flags());
  }
  return flags;
}
#endif

// Where our own fast forms (lane pairs, fused steps, float steps where they
// are exact) differ from the plain forms, sample by sample in double as the
// stages define them, they must not add subnormal arithmetic: on a silent
// tail each raises the flags in exactly the blocks the plain form raises
// them, and gives the same samples.
TEST(SubnormalFlags, FastFormsRaiseThemInTheBlocksThePlainFormsDo) {
#ifndef VELTRANE_HAS_MXCSR
  GTEST_SKIP() << "counted on x86-64 Linux only";
#else
  constexpr uint32_t kRate = 44100;
  for (double music : {0.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << music << " s of music first");
    // The chain's own input: music, then the offset alone.
    const size_t frames = static_cast<size_t>((music + 10.0) * kRate) / 512 * 512;
    std::vector<float> in = test::TestSignal(kRate, 3).FramesFloat(static_cast<uint32_t>(music * kRate), 2);
    in.resize(frames * 2, 0.0f);
    for (float& s : in) s = static_cast<float>(static_cast<double>(s) + 1e-25);
    // As the chain builds them: constructed, then reset.
    auto fresh = [](auto stage) {
      stage.Reset();
      return stage;
    };
    std::vector<float> fast, plain;
    auto expectSame = [&](const char* name, const std::vector<uint32_t>& f, const std::vector<uint32_t>& p) {
      size_t flagged = 0;
      for (uint32_t v : f) flagged += v != 0;
      std::printf("%.0f s of music then silence, %-12s flags in %zu of %zu blocks\n", music, name, flagged, f.size());
      EXPECT_EQ(f, p) << name;
      EXPECT_TRUE(fast == plain) << name;
    };
    BassExciter bassFast = fresh(BassExciter(kRate, 4, 2)), bassPlain = fresh(BassExciter(kRate, 4, 2));
    bassFast.SetDrive(0.6f);
    bassPlain.SetDrive(0.6f);
    auto bf = FlagsPerBlock(
        bassFast, in, [](BassExciter& s, const float* i, float* o) { s.Process(i, o, 2, 512); }, fast);
    auto bp = FlagsPerBlock(
        bassPlain, in, [](BassExciter& s, const float* i, float* o) { s.ProcessPlain(i, o, 2, 512); }, plain);
    expectSame("bass exciter", bf, bp);
    const std::vector<float> afterBass = fast;

    ExciterStage exFast = fresh(ExciterStage(kRate, 4, 2)), exPlain = fresh(ExciterStage(kRate, 4, 2));
    exFast.SetExcite(0.5f);
    exPlain.SetExcite(0.5f);
    auto ef = FlagsPerBlock(
        exFast, afterBass, [](ExciterStage& s, const float* i, float* o) { s.Process(i, o, 2, 512); }, fast);
    auto ep = FlagsPerBlock(
        exPlain, afterBass, [](ExciterStage& s, const float* i, float* o) { s.ProcessPlain(i, o, 2, 512); }, plain);
    expectSame("exciter", ef, ep);
    const std::vector<float> afterExciter = fast;

    struct Pair {
      EqBand low, high;
    };
    auto band = [&](float frequency) {
      EqBand b(kRate, 4, 2);
      b.SetQ(1.0f);
      b.SetFrequency(frequency);
      b.SetGain(2.0f);
      return fresh(b);
    };
    Pair eqFast{band(400.0f), band(1000.0f)}, eqPlain{band(400.0f), band(1000.0f)};
    auto qf = FlagsPerBlock(
        eqFast, afterExciter,
        [](Pair& s, const float* i, float* o) { EqBand::ProcessPair(s.low, s.high, i, o, 2, 512); }, fast);
    auto qp = FlagsPerBlock(
        eqPlain, afterExciter,
        [](Pair& s, const float* i, float* o) { EqBand::ProcessPairPlain(s.low, s.high, i, o, 2, 512); }, plain);
    expectSame("EQ pair", qf, qp);
    const std::vector<float> afterEq = fast;

    ReverbStage rvFast = fresh(ReverbStage(kRate, 4, 2)), rvPlain = fresh(ReverbStage(kRate, 4, 2));
    for (ReverbStage* r : {&rvFast, &rvPlain}) {
      r->SetFeedback(0.4f);
      r->SetDiffusion(0.6f);
      r->SetMix(0.25f);
    }
    auto rf = FlagsPerBlock(
        rvFast, afterEq, [](ReverbStage& s, const float* i, float* o) { s.Process(i, o, 2, 512); }, fast);
    auto rp = FlagsPerBlock(
        rvPlain, afterEq, [](ReverbStage& s, const float* i, float* o) { s.ProcessPlain(i, o, 2, 512); }, plain);
    expectSame("reverb", rf, rp);
  }
#endif
}

}  // namespace
}  // namespace veltrane
