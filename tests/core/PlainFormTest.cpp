#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "stages/BassExciter.h"
#include "stages/BlockNormaliser.h"
#include "stages/EqBand.h"
#include "stages/ExciterStage.h"
#include "stages/ReverbStage.h"
#include "support/StageHarness.h"
#include "support/TestSignal.h"

namespace veltrane {
namespace {

// Every stage whose fast loop works in lane pairs keeps a plain per-sample
// form beside it. The two must agree to the bit on any signal, rate, channel
// count and cut of the stream into calls; the plain form is the one a reader
// checks against the design, the fast one is what runs.
//
// A kernel under test: one object run either way, and a change of its
// settings half-way through, so that the glides run too.
struct Kernel {
  std::function<void(const float* in, float* out, int16_t channels, int32_t frames)> fast;
  std::function<void(const float* in, float* out, int16_t channels, int32_t frames)> plain;
  std::function<void(int32_t step)> set;
};

using MakeKernel = std::function<std::shared_ptr<Kernel>(int32_t rate, int16_t channels)>;

// A stage with Process and ProcessPlain as a kernel; `set(stage, step)`
// changes its settings.
template <class Stage, class Set>
std::shared_ptr<Kernel> StageKernel(int32_t rate, int16_t channels, Set set) {
  auto stage = std::make_shared<Stage>(rate, 4, channels);
  auto k = std::make_shared<Kernel>();
  k->fast = [stage](const float* in, float* out, int16_t c, int32_t n) { stage->Process(in, out, c, n); };
  k->plain = [stage](const float* in, float* out, int16_t c, int32_t n) { stage->ProcessPlain(in, out, c, n); };
  k->set = [stage, set](int32_t step) { set(*stage, step); };
  return k;
}

std::shared_ptr<Kernel> MakeBass(int32_t rate, int16_t channels) {
  return StageKernel<BassExciter>(rate, channels,
                                  [](BassExciter& s, int32_t step) { s.SetDrive(step == 0 ? 0.9f : 0.3f); });
}

std::shared_ptr<Kernel> MakeExciter(int32_t rate, int16_t channels) {
  return StageKernel<ExciterStage>(rate, channels,
                                   [](ExciterStage& s, int32_t step) { s.SetExcite(step == 0 ? 0.8f : 0.1f); });
}

std::shared_ptr<Kernel> MakeEqPair(int32_t rate, int16_t channels) {
  auto low = std::make_shared<EqBand>(rate, 4, channels);
  auto high = std::make_shared<EqBand>(rate, 4, channels);
  auto k = std::make_shared<Kernel>();
  k->fast = [low, high](const float* in, float* out, int16_t c, int32_t n) {
    EqBand::ProcessPair(*low, *high, in, out, c, n);
  };
  k->plain = [low, high](const float* in, float* out, int16_t c, int32_t n) {
    EqBand::ProcessPairPlain(*low, *high, in, out, c, n);
  };
  k->set = [low, high](int32_t step) {
    low->SetFrequency(400.0f);
    low->SetGain(step == 0 ? 9.0f : -7.0f);
    high->SetGain(step == 0 ? -10.0f : 4.0f);
  };
  return k;
}

std::shared_ptr<Kernel> MakeReverb(int32_t rate, int16_t channels) {
  return StageKernel<ReverbStage>(rate, channels, [](ReverbStage& s, int32_t step) {
    s.SetFeedback(step == 0 ? 0.9f : 0.3f);
    s.SetDiffusion(step == 0 ? 0.7f : 0.2f);
    s.SetMix(step == 0 ? 0.6f : 0.1f);
  });
}

// The normaliser runs on separate channel arrays and also hands out its
// divisors; each divisor's 64 bits are folded into its sample's 32, so a
// difference in either shows in the output.
std::shared_ptr<Kernel> MakeNormaliser(int32_t rate, int16_t) {
  auto left = std::make_shared<BlockNormaliser>(static_cast<float>(rate));
  auto right = std::make_shared<BlockNormaliser>(static_cast<float>(rate));
  auto run = [left, right](bool plain, const float* in, float* out, int16_t c, int32_t n) {
    // The plain form runs each channel on an array of its own, the fast one
    // on the interleaved frames.
    std::vector<float> samples[2];
    std::vector<double> divisors[2];
    std::vector<float> frames(in, in + n * c);
    std::vector<double> frameDivisors(static_cast<size_t>(n * c), 0.0);
    for (int16_t ch = 0; ch < c; ++ch) {
      for (int32_t i = 0; i < n; ++i) samples[ch].push_back(in[i * c + ch]);
      divisors[ch].assign(static_cast<size_t>(n), 0.0);
    }
    BlockNormaliser::Cursor l = left->Begin();
    BlockNormaliser::Cursor r = right->Begin();
    if (plain) {
      l.RunPlain(samples[0].data(), divisors[0].data(), n);
      if (c == 2) r.RunPlain(samples[1].data(), divisors[1].data(), n);
    } else {
      if (c == 2) {
        BlockNormaliser::RunPair(l, r, frames.data(), frameDivisors.data(), n);
      } else {
        l.Run(frames.data(), frameDivisors.data(), n);
      }
      for (int16_t ch = 0; ch < c; ++ch) {
        for (int32_t i = 0; i < n; ++i) {
          samples[ch][static_cast<size_t>(i)] = frames[static_cast<size_t>(i * c + ch)];
          divisors[ch][static_cast<size_t>(i)] = frameDivisors[static_cast<size_t>(i * c + ch)];
        }
      }
    }
    left->End(l);
    right->End(r);
    for (int16_t ch = 0; ch < c; ++ch) {
      for (int32_t i = 0; i < n; ++i) {
        uint64_t divisorBits;
        uint32_t sampleBits;
        std::memcpy(&divisorBits, &divisors[ch][i], sizeof divisorBits);
        std::memcpy(&sampleBits, &samples[ch][i], sizeof sampleBits);
        sampleBits ^= static_cast<uint32_t>(divisorBits) ^ static_cast<uint32_t>(divisorBits >> 32);
        std::memcpy(&out[i * c + ch], &sampleBits, sizeof sampleBits);
      }
    }
  };
  auto k = std::make_shared<Kernel>();
  k->fast = [run](const float* in, float* out, int16_t c, int32_t n) { run(false, in, out, c, n); };
  k->plain = [run](const float* in, float* out, int16_t c, int32_t n) { run(true, in, out, c, n); };
  k->set = [](int32_t) {};
  return k;
}

// Runs `in` through one form in calls of the frame counts of `pattern`,
// changing the settings at the start and half-way through (a call is cut
// there, so the change falls on the same frame whatever the pattern).
std::vector<float> RunForm(Kernel& kernel, bool plain, const std::vector<float>& in, int16_t channels,
                           const std::vector<int32_t>& pattern) {
  std::vector<float> out(in.size());
  const int32_t frames = static_cast<int32_t>(in.size()) / channels;
  const int32_t half = frames / 2;
  kernel.set(0);
  int32_t done = 0;
  for (size_t p = 0; done < frames; p = (p + 1) % pattern.size()) {
    if (done == half) kernel.set(1);
    const int32_t n = std::min(std::min(pattern[p], 1024 / channels), (done < half ? half : frames) - done);
    auto& form = plain ? kernel.plain : kernel.fast;
    form(in.data() + done * channels, out.data() + done * channels, channels, n);
    done += n;
  }
  return out;
}

std::vector<float> Signal(int32_t which, int32_t rate, int16_t channels, int32_t frames) {
  switch (which) {
    case 0:
      return test::Noise(frames * channels, 777u + channels, 0.9f);
    case 1: {
      test::TestSignal music(static_cast<uint32_t>(rate));
      return music.FramesFloat(static_cast<uint32_t>(frames), static_cast<uint32_t>(channels));
    }
    default: {
      // Far over full scale, with stretches of exact silence: the limiters,
      // the curve's edges and the decayed-history clearing all come in.
      std::vector<float> v = test::Noise(frames * channels, 31u, 6.0f);
      for (int32_t i = 0; i < frames * channels; ++i) {
        if ((i / (700 * channels)) % 3 == 1) v[static_cast<size_t>(i)] = 0.0f;
      }
      return v;
    }
  }
}

TEST(PlainForm, EveryLaneKernelMatchesItsPlainFormBitForBit) {
  struct Case {
    const char* name;
    MakeKernel make;
  };
  const Case kernels[] = {{"bass exciter", MakeBass},
                          {"high-band exciter", MakeExciter},
                          {"EQ pair", MakeEqPair},
                          {"reverb", MakeReverb},
                          {"normaliser", MakeNormaliser}};
  const std::vector<std::vector<int32_t>> fastCuts = {{1024}, {1, 7, 300, 2}, {511, 1, 513}};
  const std::vector<std::vector<int32_t>> plainCuts = {{1024}, {333, 64}};
  const int32_t frames = 6000;
  for (const Case& kernel : kernels) {
    for (int32_t rate : {8000, 22050, 44100, 96000}) {
      for (int16_t channels : {1, 2}) {
        for (int32_t signal = 0; signal < 3; ++signal) {
          SCOPED_TRACE(testing::Message()
                       << kernel.name << ", " << rate << " Hz, " << channels << " channels, signal " << signal);
          const std::vector<float> in = Signal(signal, rate, channels, frames);
          auto plainKernel = kernel.make(rate, channels);
          const std::vector<float> expected = RunForm(*plainKernel, true, in, channels, plainCuts[signal % 2]);
          for (const auto& cut : fastCuts) {
            auto fastKernel = kernel.make(rate, channels);
            const std::vector<float> got = RunForm(*fastKernel, false, in, channels, cut);
            ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), got.size() * sizeof(float)))
                << "fast form cut first into " << cut[0];
          }
        }
      }
    }
  }
}

// The reverb's memory holds 65,536 frames and its fast form cuts a call
// wherever the cells of some age wrap round it; the stream above is too
// short to get there. A stream twice round the memory, cut at odd places,
// takes every such wrap, the write position's own included.
TEST(PlainForm, ReverbMatchesItsPlainFormRoundTheMemoryWrap) {
  const int32_t frames = 2 * ReverbStage::kMemorySize + 20000;
  for (int16_t channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const std::vector<float> in = Signal(0, 44100, channels, frames);
    auto plainKernel = MakeReverb(44100, channels);
    const std::vector<float> expected = RunForm(*plainKernel, true, in, channels, {1024});
    for (const std::vector<int32_t>& cut : {std::vector<int32_t>{1024}, std::vector<int32_t>{1, 7, 300, 2, 45, 44}}) {
      auto fastKernel = MakeReverb(44100, channels);
      const std::vector<float> got = RunForm(*fastKernel, false, in, channels, cut);
      ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), got.size() * sizeof(float)))
          << "fast form cut first into " << cut[0];
    }
  }
}

}  // namespace
}  // namespace veltrane
