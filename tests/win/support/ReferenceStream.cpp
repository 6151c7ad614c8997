/*
 * Produces the expected output of a stream by driving the engine directly, and measures how far
 * two streams differ. Run opens the engine, feeds the input piece by piece through Samples and
 * Sample, appends the Tail and closes. Each feeding call makes its own StreamDriver and
 * VectorSink, so what must carry over between calls lives in engine_, which also outlasts Close
 * and links one Run to the next.
 */
#include "ReferenceStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/StreamDriver.h"

ReferenceStream::ReferenceStream(const veltrane::WaveFormat& format, const veltrane::ParamBlock& params)
    : format_(format) {
  engine_.SetParams(&params);
}

bool ReferenceStream::Open() {
  // Input and output use the same format, and a negative result means failure.
  return engine_.Open(&format_, &format_) >= 0;
}

void ReferenceStream::Close() {
  engine_.Close();
}

void ReferenceStream::Prime() {
  Open();
  Close();
}

namespace {

// Output samples of a fixed capacity, appended to one byte vector as the
// filter's deliveries would be.
class VectorSink final : public veltrane::StreamSink {
 public:
  VectorSink(uint32_t capacityFrames, uint32_t frameBytes)
      : buffer_(static_cast<size_t>(capacityFrames) * frameBytes),
        capacityFrames_(capacityFrames),
        frameBytes_(frameBytes) {}
  // Offers the same buffer from its start each time, so frames have to be taken before room is
  // asked for again.
  veltrane::Result Room(uint8_t** data, uint32_t* frames) override {
    *data = buffer_.data();
    *frames = capacityFrames_;
    return veltrane::kOk;
  }
  veltrane::Result Take(uint32_t frames) override {
    out_.insert(out_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frames) * frameBytes_);
    return veltrane::kOk;
  }
  std::vector<uint8_t>& Out() { return out_; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> out_;
  uint32_t capacityFrames_;
  uint32_t frameBytes_;
};

}  // namespace

std::vector<uint8_t> ReferenceStream::Sample(const uint8_t* data, size_t length, bool discontinuity,
                                             uint32_t capacityFrames) {
  const uint32_t align = format_.blockAlign;
  VectorSink sink(capacityFrames, align);
  // The division drops a partial frame: 10 bytes at 4 bytes a frame feed 2 frames.
  veltrane::StreamDriver(engine_, align)
      .Feed(discontinuity ? veltrane::ModeDiscontinuity : veltrane::ModeContinue, data,
            static_cast<uint32_t>(length / align), sink);
  return std::move(sink.Out());
}

std::vector<uint8_t> ReferenceStream::Samples(const std::vector<uint8_t>& input, uint32_t chunkFrames,
                                              uint32_t capacityFrames) {
  const size_t chunkBytes = static_cast<size_t>(chunkFrames) * format_.blockAlign;
  std::vector<uint8_t> out;
  // chunkFrames must be at least 1, or first would never advance. Ten frames in chunks of 4 are
  // fed as 4, 4 and 2, and the first piece alone is marked as a discontinuity.
  for (size_t first = 0; first < input.size(); first += chunkBytes) {
    const size_t length = std::min(chunkBytes, input.size() - first);
    const std::vector<uint8_t> part = Sample(input.data() + first, length, first == 0, capacityFrames);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<uint8_t> ReferenceStream::Tail(uint32_t capacityFrames) {
  VectorSink sink(capacityFrames, format_.blockAlign);
  veltrane::StreamDriver(engine_, format_.blockAlign).Tail(sink);
  return std::move(sink.Out());
}

std::vector<uint8_t> ReferenceStream::Run(const std::vector<uint8_t>& input, uint32_t chunkFrames,
                                          uint32_t capacityFrames) {
  // A failed Open gives the same empty vector as a stream that delivered nothing.
  if (!Open()) return {};
  std::vector<uint8_t> out = Samples(input, chunkFrames, capacityFrames);
  const std::vector<uint8_t> tail = Tail(capacityFrames);
  out.insert(out.end(), tail.begin(), tail.end());
  Close();
  return out;
}

// Expects bits to be 16 or 32, and compares just the length both streams share. Indexes count
// single samples, not frames: in stereo, sample 5 is the second channel of frame 2.
StreamDifference CompareStreams(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint16_t bits) {
  StreamDifference d;
  d.sameLength = a.size() == b.size();
  const size_t width = bits / 8;
  const size_t count = std::min(a.size(), b.size()) / width;
  // Sample `i` of a stream: 16-bit PCM or 32-bit float.
  auto sampleAt = [&](const std::vector<uint8_t>& stream, size_t i) {
    if (bits == 16) {
      int16_t v = 0;
      std::memcpy(&v, &stream[i * width], sizeof v);
      return static_cast<double>(v);
    }
    float v = 0.0f;
    std::memcpy(&v, &stream[i * width], sizeof v);
    return static_cast<double>(v);
  };
  for (size_t i = 0; i < count; ++i) {
    // Bytes are compared, not values, so 0.0f against -0.0f counts as a difference although
    // maxDifference stays 0.
    if (std::memcmp(&a[i * width], &b[i * width], width) != 0) {
      if (d.firstDifferentSample < 0) d.firstDifferentSample = static_cast<int64_t>(i);
      d.maxDifference = std::max(d.maxDifference, std::fabs(sampleAt(a, i) - sampleAt(b, i)));
    }
  }
  return d;
}
