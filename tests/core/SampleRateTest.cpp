// Every stage and the whole engine at every common sample rate from 8 kHz to
// 384 kHz, mono and stereo, with the controls at their bottom, middle and top:
// the output stays finite and bounded. And where the design ties a behaviour
// to the rate, the figure measured at each rate is the one the design gives
// there: the widener's 9.9 ms delay, the limiter's 250 ms release counted in
// whole blocks, the EQ bands' boost at their centre frequencies and the two
// exciters' crossover points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "stages/BassExciter.h"
#include "stages/EqBand.h"
#include "stages/ExciterStage.h"
#include "stages/LimiterStage.h"
#include "stages/ReverbStage.h"
#include "stages/StereoWidener.h"
#include "support/Formats.h"

namespace veltrane {
namespace {

constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000};
constexpr float kControls[] = {0.0f, 0.5f, 1.0f};
constexpr double kPi = 3.141592653589793;
constexpr int32_t kBlockSamples = 1024;

// A quarter of a second, but at least enough for every stage's 512-frame
// latency and several limiter blocks to pass at the lowest rate.
uint32_t TestFrames(uint32_t rate) {
  return std::max<uint32_t>(rate / 4, 8192);
}

// Music-like test signal: a bass line, a mid tone and a high tone (kept below
// half the rate), noise, a slow swell, and a stretch driven 2.5x beyond full
// scale, as a float stream may carry. Interleaved when stereo, the right
// channel a little different from the left.
std::vector<float> MusicLike(uint32_t rate, uint16_t channels, uint32_t frames) {
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  uint32_t state = rate;
  const double high = std::min(3520.0, rate * 0.4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * kPi * 0.7 * t);
    const double loud = (i > frames / 2 && i < frames / 2 + frames / 8) ? 2.5 : 1.0;
    for (uint16_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = static_cast<double>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
      const double x = 0.35 * std::sin(2.0 * kPi * 55.0 * t + c) + 0.2 * std::sin(2.0 * kPi * 440.0 * t) +
                       0.1 * std::sin(2.0 * kPi * high * t + 0.5 * c) + 0.15 * noise;
      v[static_cast<size_t>(i) * channels + c] = static_cast<float>(x * swell * loud);
    }
  }
  return v;
}

std::string Where(uint32_t rate, uint16_t channels, float p) {
  return std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, controls at " + std::to_string(p);
}

// Runs a stage over the whole signal in engine-sized blocks and returns the
// largest output magnitude, or infinity if any sample is not finite.
template <class Stage>
float RunStage(Stage& stage, const std::vector<float>& in, uint16_t channels) {
  std::vector<float> out(in.size());
  const size_t frames = in.size() / channels;
  const size_t blockFrames = kBlockSamples / channels;
  for (size_t f = 0; f < frames; f += blockFrames) {
    const size_t n = std::min(blockFrames, frames - f);
    stage.Process(in.data() + f * channels, out.data() + f * channels, static_cast<int16_t>(channels),
                  static_cast<int32_t>(n));
  }
  float loudest = 0.0f;
  for (float x : out) {
    if (!std::isfinite(x)) return INFINITY;
    loudest = std::max(loudest, std::fabs(x));
  }
  return loudest;
}

// Bounds well above what each stage can legitimately produce from a signal
// 2.5x beyond full scale, and far below what an unstable filter reaches.
constexpr float kStageBound = 16.0f;
// The reverberator at full feedback does not decay, so its loop may build up.
constexpr float kReverbBound = 64.0f;
// The limiter's ceiling, up to float rounding.
constexpr float kCeiling = 1.0f + 1e-5f;

TEST(SampleRate, EveryStageStaysFiniteAndBounded) {
  for (uint32_t rate : kRates) {
    const int32_t r = static_cast<int32_t>(rate);
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      const std::vector<float> in = MusicLike(rate, channels, TestFrames(rate));
      for (float p : kControls) {
        const std::string where = Where(rate, channels, p);
        // A stage set for `p`, re-initialised and cleared, then run and bounded.
        auto expectBounded = [&](auto& stage, const std::string& what) {
          stage.Reinit();
          stage.Reset();
          EXPECT_LE(RunStage(stage, in, channels), kStageBound) << what << ", " << where;
        };
        BassExciter bass(r, 4, channels);
        bass.SetDrive(p);
        expectBounded(bass, "bass exciter");

        ExciterStage exciter(r, 4, channels);
        exciter.SetExcite(p);
        expectBounded(exciter, "exciter");

        for (float centre : {400.0f, 1000.0f}) {
          EqBand band(r, 4, channels);
          band.SetGain(static_cast<float>(p * 20.0 - 10.0));
          band.SetFrequency(centre);
          band.SetQ(1.0f);
          expectBounded(band, "band at " + std::to_string(static_cast<int>(centre)) + " Hz");
        }

        auto reverb = std::make_unique<ReverbStage>(r, 4, channels);
        reverb->SetFeedback(p);
        reverb->SetDiffusion(p);
        reverb->SetMix(p);
        reverb->Reset();
        EXPECT_LE(RunStage(*reverb, in, channels), kReverbBound) << "reverb, " << where;

        StereoWidener widener(r, 4, channels);
        widener.SetWidth(p);
        expectBounded(widener, "widener");

        LimiterStage limiter(r, 4, channels);
        limiter.Reinit();
        limiter.Reset();
        limiter.SetThreshold(static_cast<float>(std::pow(10.0, -static_cast<double>(p))));
        EXPECT_LE(RunStage(limiter, in, channels), kCeiling) << "limiter, " << where;
      }
    }
  }
}

// The whole engine, every group on. The limiter runs last, so before the output
// gain nothing exceeds its ceiling: each meter's peak (taken before clipping)
// stays within the channel's gain.
TEST(SampleRate, TheWholeEngineStaysFiniteAndWithinTheLimiterCeiling) {
  for (uint32_t rate : kRates) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      const uint32_t frames = TestFrames(rate);
      const std::vector<float> in = MusicLike(rate, channels, frames);
      for (float p : kControls) {
        const std::string where = Where(rate, channels, p);
        const WaveFormat f = test::MakeFormat(32, channels, rate);
        Engine e;
        ParamBlock params = ParamBlock::Defaults();
        for (int32_t field : {kBass, kExcite, kStereo, kEqLow, kEqHigh, kReverbFeedback, kReverbDiffusion, kReverbMix,
                              kLimit, kVolumeLeft, kVolumeRight}) {
          params[field] = p;
        }
        e.SetParams(&params);
        // A second stream, so the discard of the full 1536-frame latency is part of it.
        ASSERT_EQ(e.Open(&f, &f), kOk);
        e.Close();
        ASSERT_EQ(e.Open(&f, &f), kOk);
        const float gain = static_cast<float>(std::pow(10.0, 2.0 * p - 1.0));

        std::vector<float> out(in.size());
        constexpr uint32_t kCall = 4410;
        uint32_t done = 0, produced = 0;
        float peak = 0.0f;
        bool finite = true;
        for (int32_t call = 0; done < frames && call < 1000; ++call) {
          uint32_t n = std::min(kCall, frames - done), m = n;
          ASSERT_EQ(e.ProcessBuffer(call == 0 ? ModeDiscontinuity : ModeContinue,
                                    reinterpret_cast<const uint8_t*>(in.data() + done * channels), &n,
                                    reinterpret_cast<uint8_t*>(out.data() + produced * channels), &m),
                    kOk);
          done += n;
          produced += m;
          peak = std::max({peak, e.PeakLeft(), e.PeakRight()});
        }
        ASSERT_EQ(done, frames) << where;
        EXPECT_EQ(produced, frames - 1536) << where;
        for (uint32_t i = 0; i < produced * channels; ++i) {
          finite = finite && std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f;
        }
        EXPECT_TRUE(finite) << where;
        EXPECT_TRUE(std::isfinite(peak)) << where;
        EXPECT_LE(peak, gain * kCeiling) << where;
        EXPECT_GT(peak, 0.01f * gain) << where << ": the chain let nothing through";
      }
    }
  }
}

// A stereo impulse (mid only): the side signal that the widener adds is the
// mid delayed by 0.0099 x rate samples, split by linear interpolation between
// the two neighbouring frames. The 13 Hz highpass barely touches the first two
// samples of the impulse, so their weights give the delay back.
TEST(SampleRate, WidenerDelayIsNinePointNineMilliseconds) {
  for (uint32_t rate : kRates) {
    StereoWidener w(static_cast<int32_t>(rate), 4, 2);
    w.SetWidth(1.0f);
    const int32_t frames = static_cast<int32_t>(rate / 50);  // 20 ms
    std::vector<float> in(static_cast<size_t>(frames) * 2, 0.0f), out(in.size());
    in[0] = in[1] = 1.0f;
    for (int32_t f = 0; f < frames; f += kBlockSamples / 2) {
      const int32_t n = std::min(kBlockSamples / 2, frames - f);
      w.Process(in.data() + 2 * f, out.data() + 2 * f, 2, n);
    }
    std::vector<float> side(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) side[i] = out[2 * i] - in[2 * i];
    int32_t first = 1;
    while (first < frames && std::fabs(side[first]) < 1e-3f) ++first;
    const double design = 0.0099 * rate;
    ASSERT_LT(first, frames - 1) << rate;
    EXPECT_EQ(first, static_cast<int32_t>(std::floor(design))) << rate << " Hz";
    const double measured = first + side[first + 1] / (side[first] + side[first + 1]);
    EXPECT_NEAR(measured, design, 0.02) << rate << " Hz";
    // The right channel gets the same side signal with the opposite sign.
    EXPECT_FLOAT_EQ(out[2 * first + 1] - in[2 * first + 1], -side[first]) << rate << " Hz";
  }
}

// Two blocks at 2.0, then a steady 0.5. Halfway through each block of buffer A
// the other buffer's window is 0, so the output there is the input times that
// block's gain, 1 / envelope while the envelope is above the threshold 1.0.
// Each block the envelope closes the fraction r of its distance to the new
// level, r = 1 - exp(-2.2 / (0.25 s x whole blocks per second)).
TEST(SampleRate, LimiterReleaseSpansAQuarterSecondOfWholeBlocks) {
  constexpr int32_t kBlock = LimiterStage::kBlockFrames;
  for (uint32_t rate : kRates) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      LimiterStage l(static_cast<int32_t>(rate), 4, channels);
      l.SetThreshold(1.0f);
      const int32_t frames = 12 * kBlock;
      std::vector<float> in(static_cast<size_t>(frames) * channels);
      for (int32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c)
          in[static_cast<size_t>(i) * channels + c] = i < 2 * kBlock ? 2.0f : 0.5f;
      }
      std::vector<float> out(in.size());
      for (int32_t f = 0; f < frames; f += kBlockSamples / channels) {
        const int32_t n = std::min(kBlockSamples / channels, frames - f);
        l.Process(in.data() + f * channels, out.data() + f * channels, static_cast<int16_t>(channels), n);
      }
      auto envelope = [&](int32_t block) {
        const int32_t t = kBlock + block * kBlock + kBlock / 2;
        return static_cast<double>(in[static_cast<size_t>(t - kBlock) * channels]) /
               out[static_cast<size_t>(t) * channels];
      };
      const double blocksPerSecond = static_cast<double>(rate / kBlock);
      const double expected = 1.0 - std::exp(-2.2 / (0.25 * blocksPerSecond));
      EXPECT_NEAR(envelope(1), 2.0, 1e-5) << rate;
      const double e2 = envelope(2);
      const double measured = (2.0 - e2) / (2.0 - 0.5);
      EXPECT_NEAR(measured, expected, expected * 2e-3) << rate << " Hz, " << channels << " ch";
      if (e2 > 1.0) {
        const double e3 = envelope(3);
        if (e3 > 1.0) {
          EXPECT_NEAR((e2 - e3) / (e2 - 0.5), expected, expected * 5e-3) << rate << " Hz";
        }
      }
    }
  }
}

// A sine at each band's centre frequency comes out 10 dB louder with the band
// at +10 dB, at every rate.
TEST(SampleRate, EqBandsBoostTheirCentreFrequencyByTheGain) {
  for (uint32_t rate : kRates) {
    for (float centre : {400.0f, 1000.0f}) {
      EqBand band(static_cast<int32_t>(rate), 4, 1);
      band.SetGain(10.0f);
      band.SetFrequency(centre);
      band.SetQ(1.0f);
      band.Reset();
      const uint32_t frames = rate / 2;  // 0.5 s: the band has long settled
      std::vector<float> in(frames), out(frames);
      for (uint32_t i = 0; i < frames; ++i) in[i] = static_cast<float>(0.1 * std::sin(2.0 * kPi * centre * i / rate));
      for (uint32_t f = 0; f < frames; f += kBlockSamples) {
        band.Process(in.data() + f, out.data() + f, 1,
                     static_cast<int32_t>(std::min<uint32_t>(kBlockSamples, frames - f)));
      }
      float peak = 0.0f;
      for (uint32_t i = frames / 2; i < frames; ++i) peak = std::max(peak, std::fabs(out[i]));
      EXPECT_NEAR(20.0 * std::log10(peak / 0.1), 10.0, 0.05) << rate << " Hz, band at " << centre;
    }
  }
}

// Magnitudes of the crossover's two bands at a frequency, from the stage's own
// coefficients and its structure: a first-order allpass a and a second-order
// lattice (outer coefficient c, inner b); low = -(A1 + A2) / 2 and
// high = -(A1 - A2) / 2 of the input.
struct Bands {
  double low, high;
};
Bands CrossoverAt(double a, double b, double c, double frequency, double rate) {
  const std::complex<double> zInv = std::polar(1.0, -2.0 * kPi * frequency / rate);
  const std::complex<double> a1 = (a + zInv) / (1.0 + a * zInv);
  const std::complex<double> inner = (b + zInv) / (1.0 + b * zInv);
  const std::complex<double> a2 = (c + zInv * inner) / (1.0 + c * zInv * inner);
  return {std::abs(a1 + a2) / 2.0, std::abs(a1 - a2) / 2.0};
}

double Db(double v) {
  return 20.0 * std::log10(v);
}

// The frequency where the two bands cross, found by bisection between a
// quarter and four times the design frequency (the low band falls and the
// high band rises monotonically there).
double CrossingFrequency(double a, double b, double c, double design, double rate) {
  double lo = design / 4.0, hi = design * 4.0;
  for (int32_t i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    const Bands m = CrossoverAt(a, b, c, mid, rate);
    (m.low > m.high ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

// Both crossovers split where the design puts them, at every rate, and both
// bands are 3 dB down there. The coefficients are floats; at the highest rates
// the bass crossover's inner coefficient lies within a few float steps of -1,
// which moves the split by about 0.6 % at 384 kHz, so the figures are
// held to 1 % and 0.1 dB.
TEST(SampleRate, CrossoversSplitAtTheirDesignFrequency) {
  for (uint32_t rate : kRates) {
    const int32_t r = static_cast<int32_t>(rate);
    BassExciter bass(r, 4, 2);
    const BassExciter::Crossover& x = bass.CrossoverCurrent();
    const double bassSplit = CrossingFrequency(x.c1, x.c2, x.c3, 150.0, rate);
    EXPECT_NEAR(bassSplit, 150.0, 150.0 * 0.01) << rate << " Hz";
    const Bands atBass = CrossoverAt(x.c1, x.c2, x.c3, bassSplit, rate);
    EXPECT_NEAR(Db(atBass.low), -3.0103, 0.1) << rate << " Hz";
    // Two octaves either side, the third-order slopes: about -36 dB.
    EXPECT_LT(Db(CrossoverAt(x.c1, x.c2, x.c3, 600.0, rate).low), -30.0) << rate << " Hz";
    EXPECT_LT(Db(CrossoverAt(x.c1, x.c2, x.c3, 37.5, rate).high), -30.0) << rate << " Hz";

    ExciterStage exciter(r, 4, 2);
    const double highSplit = CrossingFrequency(exciter.K1(), exciter.K2(), exciter.K3(), 2500.0, rate);
    EXPECT_NEAR(highSplit, 2500.0, 2500.0 * 0.01) << rate << " Hz";
    const Bands atHigh = CrossoverAt(exciter.K1(), exciter.K2(), exciter.K3(), highSplit, rate);
    EXPECT_NEAR(Db(atHigh.high), -3.0103, 0.1) << rate << " Hz";
    EXPECT_LT(Db(CrossoverAt(exciter.K1(), exciter.K2(), exciter.K3(), 625.0, rate).high), -30.0) << rate << " Hz";
  }
}

}  // namespace
}  // namespace veltrane
