#pragma once

#include <cstdint>
#include <vector>

#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"

// The engine on its own, driven the way the filter's streaming path drives it,
// so a test can say what a graph must deliver. One object is one filter's
// lifetime: the engine starts from the given parameters, and each Run is one
// stream from start to stop (Open, the input cut into samples of chunkFrames,
// each sample processed in as many passes as the filter makes, the tail into
// output samples of capacityFrames, Close). Because the compensation of a
// stream is armed from the settings of the one before, a second Run discards
// what the first did not; Prime is a stream with no samples at all.
class ReferenceStream {
 public:
  ReferenceStream(const veltrane::WaveFormat& format, const veltrane::ParamBlock& params);

  void Prime();
  std::vector<uint8_t> Run(const std::vector<uint8_t>& input, uint32_t chunkFrames, uint32_t capacityFrames);
  // One input sample of an open stream, in the filter's passes: what all its
  // output samples hold together (a trailing partial frame is dropped).
  std::vector<uint8_t> Sample(const uint8_t* data, size_t length, bool discontinuity, uint32_t capacityFrames);
  // Samples of chunkFrames each (the first a discontinuity), without Open
  // before or tail and Close after.
  std::vector<uint8_t> Samples(const std::vector<uint8_t>& input, uint32_t chunkFrames, uint32_t capacityFrames);
  std::vector<uint8_t> Tail(uint32_t capacityFrames);
  bool Open();
  void Close();

  veltrane::Engine& Engine() { return engine_; }

 private:
  veltrane::WaveFormat format_;
  veltrane::Engine engine_;
};

// Where two sample streams of the same format first differ and by how much at
// most (in 16-bit steps or as float values), for messages that say more than
// "not equal".
struct StreamDifference {
  bool sameLength = true;
  int64_t firstDifferentSample = -1;  // -1: identical over the common length
  double maxDifference = 0.0;
};
StreamDifference CompareStreams(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint16_t bits);
