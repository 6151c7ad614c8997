/*
 * Runs whole streams through the engine and checks what no single ProcessBuffer call shows: reverb
 * history across a switch, Open under failed allocations, and checksums of complete output. The
 * reverb and checksum tests set parameters before Open, then feed blocks and advance by the count
 * of frames the engine reports as consumed. A checksum run keeps one engine and one signal across
 * its streams, so earlier streams affect the later ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "support/AllocationCounter.h"
#include "support/Formats.h"
#include "support/GoldenCases.h"
#include "support/TestSignal.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

ParamBlock OnlyReverb() {
  ParamBlock p = ParamBlock::Defaults();
  // kReverbOn keeps its default, which must be on for the tail test to find any sound.
  p[kEqOn] = p[kLimitOn] = p[kStereoOn] = 0.0f;
  p[kReverbFeedback] = 0.7f;
  p[kReverbMix] = 0.5f;
  p[kReverbDiffusion] = 0.3f;
  return p;
}

// Runs `frames` frames of float mono through an open engine in one call each
// of at most 512 frames and returns what came out.
std::vector<float> RunMono(Engine& e, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  uint32_t done = 0;
  while (done < in.size()) {
    uint32_t n = static_cast<uint32_t>(in.size()) - done;
    if (n > 512) n = 512;
    // Capacity equals the offer, so n and m come back equal only when no compensation is left to
    // discard. 2048 frames go through as four calls of 512.
    uint32_t m = n;
    e.ProcessBuffer(ModeContinue, reinterpret_cast<const uint8_t*>(in.data() + done), &n,
                    reinterpret_cast<uint8_t*>(out.data() + done), &m);
    EXPECT_EQ(n, m);
    done += n;
  }
  return out;
}

// A stage that is switched off keeps its history: switching the reverb off
// for a while and on again continues its tail exactly where it stopped.
TEST(EngineChain, ReverbSwitchedOffAndOnResumesItsTail) {
  const WaveFormat f = test::MakeFormat(32, 1, 44100);
  std::vector<float> impulse(2048, 0.0f), silence(2048, 0.0f);
  impulse[0] = 0.8f;

  Engine paused, continuous;
  const ParamBlock p = OnlyReverb();
  for (Engine* e : {&paused, &continuous}) {
    e->SetParams(&p);
    ASSERT_EQ(e->Open(&f, &f), kOk);  // first stream: no compensation
    uint32_t zero = 0;
    e->ProcessBuffer(ModeDiscontinuity, nullptr, &zero, nullptr, &zero);
    RunMono(*e, impulse);
  }
  paused.SetSwitch(kReverbOn, 0);
  const std::vector<float> dry = RunMono(paused, silence);
  for (float v : dry) ASSERT_LT(std::fabs(v), 1e-20f) << "reverb off passes the (silent) input";
  paused.SetSwitch(kReverbOn, 1);

  // By now paused has taken 2048 more silent frames than continuous. Exact equality holds only if
  // its reverb neither decayed nor was cleared while off.
  const std::vector<float> resumed = RunMono(paused, silence);
  const std::vector<float> reference = RunMono(continuous, silence);
  EXPECT_EQ(resumed, reference);
  double energy = 0;
  for (float v : reference) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 1e-6) << "the tail is really there";
}

// Open either builds every stage or leaves the engine closed: simulate an
// allocation failure at each allocation Open makes.
TEST(EngineChain, OpenFailingToAllocateLeavesTheEngineClosed) {
  const WaveFormat f = test::MakeFormat(16, 2, 48000);
  int failures = 0;
  // Each pass lets one more allocation through before the failure. The first kOk means Open
  // finished without reaching the failing one, which ends the search; 200 only bounds the loop.
  for (int64_t after = 0; after < 200; ++after) {
    Engine e;
    test::FailAllocationsAfter(after);
    const Result r = e.Open(&f, &f);
    // Injection ends before the checks, so that gtest's own allocations and the second Open can
    // succeed.
    test::FailAllocationsAfter(-1);
    if (r == kOk) break;
    ++failures;
    EXPECT_EQ(r, kOutOfMemory);
    EXPECT_FALSE(e.IsOpen());
    int16_t buf[4] = {};
    uint32_t n = 2, m = 2;
    EXPECT_EQ(e.ProcessBuffer(ModeContinue, reinterpret_cast<uint8_t*>(buf), &n, reinterpret_cast<uint8_t*>(buf), &m),
              kUnexpected);
    // A later Open with memory available works.
    EXPECT_EQ(e.Open(&f, &f), kOk);
  }
  EXPECT_GT(failures, 0) << "Open allocates, so some injected failure must have hit it";
}

// ---- golden output ------------------------------------------------------------
// The committed checksums of the engine's output (support/GoldenCases.h).

using test::GoldenCase;

uint64_t RunGolden(const GoldenCase& c) {
  const WaveFormat f = test::MakeFormat(c.bits, c.channels, c.rate);
  Engine e;
  uint64_t hash = test::Fnv1a(nullptr, 0);
  test::TestSignal signal(c.rate);
  const uint32_t callFrames = c.rate / 10;
  const uint32_t bytesPerFrame = f.blockAlign;
  std::vector<uint8_t> out(4 * callFrames * bytesPerFrame);
  // The switches of one stream decide how much the next one discards, so the order of
  // bypassPerStream affects the checksum.
  for (bool bypass : c.bypassPerStream) {
    ParamBlock p = c.params;
    p[kBypass] = bypass ? 1.0f : 0.0f;
    e.SetParams(&p);
    EXPECT_EQ(e.Open(&f, &f), kOk);
    uint64_t frames = 0;
    for (int call = 0; call < 15; ++call) {
      std::vector<uint8_t> in(static_cast<size_t>(callFrames) * bytesPerFrame);
      if (c.bits == 16) {
        const std::vector<int16_t> s = signal.Frames16(callFrames, c.channels);
        std::memcpy(in.data(), s.data(), in.size());
      } else {
        const std::vector<float> s = signal.FramesFloat(callFrames, c.channels);
        std::memcpy(in.data(), s.data(), in.size());
      }
      uint32_t offset = 0;
      int32_t mode = call == 0 ? ModeDiscontinuity : ModeContinue;
      // While discarding, a call may consume only part of the offer. The loop then offers the rest
      // as ModeContinue, so each stream gets a single discontinuity.
      while (offset < callFrames) {
        uint32_t n = callFrames - offset;
        uint32_t m = static_cast<uint32_t>(out.size() / bytesPerFrame);
        EXPECT_EQ(e.ProcessBuffer(mode, in.data() + offset * bytesPerFrame, &n, out.data(), &m), kOk);
        hash = test::Fnv1a(out.data(), m * bytesPerFrame, hash);
        frames += m;
        offset += n;
        mode = ModeContinue;
      }
    }
    e.BeginTail();
    // A tail of 1536 frames comes out as 700, 700 and 136; one more call returns kTailDone with m
    // at 0 and adds nothing to the hash.
    for (int guard = 0; guard < 100; ++guard) {
      uint32_t m = 700;
      const Result r = e.ProcessBuffer(ModeTail, nullptr, nullptr, out.data(), &m);
      hash = test::Fnv1a(out.data(), m * bytesPerFrame, hash);
      frames += m;
      if (r == kTailDone) break;
    }
    // Hashing the stream's frame count makes the checksum depend on where streams divide, not just
    // on their bytes.
    hash = test::Fnv1a(&frames, sizeof frames, hash);
    e.Close();
  }
  return hash;
}

TEST(EngineGolden, Checksums) {
  for (const GoldenCase& c : test::GoldenCases()) {
    const uint64_t actual = RunGolden(c);
    EXPECT_EQ(actual, c.expected) << c.name << ": 0x" << std::hex << actual;
  }
}

}  // namespace
}  // namespace veltrane
