#include "ReferenceStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ReferenceStream::ReferenceStream(const veltrane::WaveFormat& format, const veltrane::ParamBlock& params)
    : format_(format) {
  engine_.SetParams(&params);
}

bool ReferenceStream::Open() {
  return engine_.Open(&format_, &format_) >= 0;
}

void ReferenceStream::Close() {
  engine_.Close();
}

void ReferenceStream::Prime() {
  Open();
  Close();
}

std::vector<uint8_t> ReferenceStream::Sample(const uint8_t* data, size_t length, bool discontinuity,
                                             uint32_t capacityFrames) {
  const uint32_t align = format_.blockAlign;
  std::vector<uint8_t> out;
  std::vector<uint8_t> sample(static_cast<size_t>(capacityFrames) * align);
  int32_t mode = discontinuity ? veltrane::ModeDiscontinuity : veltrane::ModeContinue;
  size_t position = 0;
  // Passes repeat while the discard eats frames without giving any, until
  // every whole frame of the sample is consumed.
  for (int32_t idle = 0; idle < 2;) {
    uint32_t inFrames = static_cast<uint32_t>((length - position) / align);
    uint32_t outFrames = capacityFrames;
    if (engine_.ProcessBuffer(mode, data + position, &inFrames, sample.data(), &outFrames) < 0) break;
    mode = veltrane::ModeContinue;
    out.insert(out.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(outFrames) * align);
    position += static_cast<size_t>(inFrames) * align;
    if (length - position < align) break;
    idle = inFrames == 0 && outFrames == 0 ? idle + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> ReferenceStream::Samples(const std::vector<uint8_t>& input, uint32_t chunkFrames,
                                              uint32_t capacityFrames) {
  const size_t chunkBytes = static_cast<size_t>(chunkFrames) * format_.blockAlign;
  std::vector<uint8_t> out;
  for (size_t first = 0; first < input.size(); first += chunkBytes) {
    const size_t length = std::min(chunkBytes, input.size() - first);
    const std::vector<uint8_t> part = Sample(input.data() + first, length, first == 0, capacityFrames);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<uint8_t> ReferenceStream::Tail(uint32_t capacityFrames) {
  const uint32_t align = format_.blockAlign;
  std::vector<uint8_t> out;
  std::vector<uint8_t> sample(static_cast<size_t>(capacityFrames) * align);
  engine_.BeginTail();
  for (;;) {
    uint32_t outFrames = capacityFrames;
    const veltrane::Result result =
        engine_.ProcessBuffer(veltrane::ModeTail, nullptr, nullptr, sample.data(), &outFrames);
    out.insert(out.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(outFrames) * align);
    if (result == veltrane::kTailDone || result < 0) break;
  }
  return out;
}

std::vector<uint8_t> ReferenceStream::Run(const std::vector<uint8_t>& input, uint32_t chunkFrames,
                                          uint32_t capacityFrames) {
  if (!Open()) return {};
  std::vector<uint8_t> out = Samples(input, chunkFrames, capacityFrames);
  const std::vector<uint8_t> tail = Tail(capacityFrames);
  out.insert(out.end(), tail.begin(), tail.end());
  Close();
  return out;
}

StreamDifference CompareStreams(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint16_t bits) {
  StreamDifference d;
  d.sameLength = a.size() == b.size();
  const size_t width = bits / 8;
  const size_t count = std::min(a.size(), b.size()) / width;
  for (size_t i = 0; i < count; ++i) {
    double x = 0.0;
    double y = 0.0;
    if (bits == 16) {
      int16_t p = 0;
      int16_t q = 0;
      std::memcpy(&p, &a[i * width], sizeof p);
      std::memcpy(&q, &b[i * width], sizeof q);
      x = p;
      y = q;
    } else {
      float p = 0.0f;
      float q = 0.0f;
      std::memcpy(&p, &a[i * width], sizeof p);
      std::memcpy(&q, &b[i * width], sizeof q);
      x = p;
      y = q;
    }
    if (std::memcmp(&a[i * width], &b[i * width], width) != 0) {
      if (d.firstDifferentSample < 0) d.firstDifferentSample = static_cast<int64_t>(i);
      d.maxDifference = std::max(d.maxDifference, std::fabs(x - y));
    }
  }
  return d;
}
