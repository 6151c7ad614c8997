#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "stages/BassExciter.h"
#include "stages/ExciterCrossover.h"
#include "stages/ExciterStage.h"
#include "support/StageHarness.h"

namespace veltrane {
namespace {

using test::BitIdentical;
using test::Noise;

constexpr int32_t kFrames = 9000;

// Noise at about -4 dBFS with a loud stretch that moves the limiters' gains.
std::vector<float> NoiseWithLoudStretch(int16_t channels, uint32_t seed) {
  std::vector<float> in = Noise(kFrames * channels, seed, 0.6f);
  const std::vector<float> loud = Noise(1200 * channels, seed + 1, 6.0f);
  std::copy(loud.begin(), loud.end(), in.begin() + 3000 * channels);
  return in;
}

// The bass exciter stepping the high-band exciter's crossover through its
// output (as the engine runs the EQ group) gives, bit for bit, what the two
// stages give one after the other: for mono and stereo, calls of many sizes
// up to the chunk limit, settings changed on the way (so the glides run),
// and loud stretches that move both limiters' gains.
TEST(ExciterFeed, BassFeedingTheCrossoverMatchesTheStagesInSeries) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    const int32_t frames = kFrames;
    const std::vector<float> in = NoiseWithLoudStretch(channels, 31);
    auto bassA = std::make_unique<BassExciter>(44100, 2, channels);
    auto bassB = std::make_unique<BassExciter>(44100, 2, channels);
    auto excA = std::make_unique<ExciterStage>(44100, 2, channels);
    auto excB = std::make_unique<ExciterStage>(44100, 2, channels);
    for (BassExciter* b : {bassA.get(), bassB.get()}) b->SetDrive(0.7f);
    for (ExciterStage* e : {excA.get(), excB.get()}) e->SetExcite(0.6f);

    std::vector<float> between(in.size()), series(in.size()), fed(in.size()), scratch(in.size());
    int32_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
      const int32_t sizes[] = {1, 512, 37, 300, 511, 256, 5};
      const int32_t n = std::min(sizes[call % 7], frames - done);
      if (call == 9) {
        bassA->SetDrive(0.2f);
        bassB->SetDrive(0.2f);
        excA->SetExcite(1.0f);
        excB->SetExcite(1.0f);
      }
      const size_t at = static_cast<size_t>(done) * channels;
      bassA->Process(in.data() + at, between.data() + at, channels, n);
      excA->Process(between.data() + at, series.data() + at, channels, n);

      ExciterCrossover crossover = excB->BeginCrossover(channels);
      bassB->ProcessFeeding(in.data() + at, scratch.data() + at, channels, n, crossover);
      excB->EndCrossover(crossover);
      ASSERT_EQ(n, crossover.Frames());
      excB->ProcessCrossed(fed.data() + at, channels, n);
      done += n;
    }
    EXPECT_TRUE(BitIdentical(std::vector<float>(between), std::vector<float>(scratch))) << channels << " channels";
    EXPECT_TRUE(BitIdentical(series, fed)) << channels << " channels";
    EXPECT_NE(1.0f, excB->Normaliser(0).GainA()) << "the loud stretch must have moved the normaliser's gains";
  }
}

// The high-band exciter in three steps on three copies of the stage -- one
// only ever runs the crossover, one the normaliser and the low-band delay,
// one the shaping, as three threads of a pipeline run them, each in place in
// the block -- gives what Process gives, bit for bit: runs longer than a
// chunk (a mono block is two), settings changed on the way, a loud stretch.
TEST(ExciterFeed, TheStepsOnSeparateCopiesMatchProcess) {
  for (int16_t channels : {int16_t{1}, int16_t{2}}) {
    const int32_t frames = kFrames;
    const std::vector<float> in = NoiseWithLoudStretch(channels, 41);
    auto whole = std::make_unique<ExciterStage>(44100, 2, channels);
    auto crossing = std::make_unique<ExciterStage>(44100, 2, channels);
    auto levelling = std::make_unique<ExciterStage>(44100, 2, channels);
    auto shaping = std::make_unique<ExciterStage>(44100, 2, channels);
    const std::vector<ExciterStage*> copies = {whole.get(), crossing.get(), levelling.get(), shaping.get()};
    for (ExciterStage* e : copies) e->SetExcite(0.6f);

    constexpr int32_t kRoom = 1024;
    std::vector<float> block(kRoom), low(kRoom);
    std::vector<double> divisors(kRoom);
    std::vector<float> expected(in.size()), stepped(in.size());
    int32_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
      const int32_t sizes[] = {1, kRoom / channels, 37, 300, 511, 256};
      const int32_t n = std::min(sizes[call % 6], frames - done);
      if (call == 7) {
        for (ExciterStage* e : copies) e->SetExcite(1.0f);
      }
      const size_t at = static_cast<size_t>(done) * channels;
      const size_t samples = static_cast<size_t>(n) * channels;
      whole->Process(in.data() + at, expected.data() + at, channels, n);
      std::copy(in.begin() + at, in.begin() + at + samples, block.begin());
      const ExciterStage::Bands bands{{low.data(), low.data() + n}, block.data(), divisors.data()};
      ExciterCrossover crossover = crossing->BeginCrossover(channels, bands);
      for (int32_t f = 0; f < n; ++f) {
        if (channels == 1) {
          crossover.Frame<1>(block.data() + f);
        } else {
          crossover.Frame<2>(block.data() + 2 * f);
        }
      }
      crossing->EndCrossover(crossover);
      levelling->FinishSplit(bands, channels, n);
      shaping->Shape(bands, block.data(), channels, n);
      std::copy(block.begin(), block.begin() + samples, stepped.begin() + at);
      done += n;
    }
    EXPECT_TRUE(BitIdentical(expected, stepped)) << channels << " channels";
    EXPECT_NE(1.0f, levelling->Normaliser(0).GainA()) << "the loud stretch must have moved the normaliser's gains";
  }
}

}  // namespace
}  // namespace veltrane
