#include "lv2/EnhancerPlugin.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ParamRecord.h"
#include "engine/ParamUnits.h"

namespace veltrane {

namespace {

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Flush-to-zero and denormals-are-zero for the length of one run, the
// caller's mode back afterwards. On digital silence the chain's recursions
// settle at or decay through subnormal numbers (a highpass's rounding residue
// on the input offset, the crossovers' and the reverb's decaying state), and
// everything after them reads those; many processors take a microcode assist
// for each such operation, so a live host playing silence for hours would
// pay on every sample. Here they are zeros instead; nothing audible changes,
// the differences are below 1.2e-38. The file tools and the filter keep IEEE
// arithmetic, so their output stays exact. Only the mode bits are put back:
// the status flags are sticky, and a caller that reads them sees what the
// run raised, as with any other floating-point code it calls.
class FlushSubnormals {
 public:
#if defined(__SSE2__)
  static constexpr uint32_t kFlushToZero = 0x8000;
  static constexpr uint32_t kDenormalsAreZero = 0x0040;
  static constexpr uint32_t kStatusFlags = 0x003f;
  FlushSubnormals() : caller_(_mm_getcsr()) {
    _mm_setcsr(caller_ | kFlushToZero | kDenormalsAreZero);
  }
  ~FlushSubnormals() {
    _mm_setcsr((caller_ & ~kStatusFlags) | (_mm_getcsr() & kStatusFlags));
  }

 private:
  uint32_t caller_;
#endif
};

bool TakesValue(PortRole role) {
  return role == PortRole::Control || role == PortRole::Enabled;
}

// Two channel buffers into one interleaved block and back; plain moves, four
// frames at a time in SSE2 lanes where there are.
void Interleave(const float* left, const float* right, float* out, uint32_t frames) {
  uint32_t f = 0;
#if defined(__SSE2__)
  for (; f + 4 <= frames; f += 4) {
    const __m128 l = _mm_loadu_ps(left + f);
    const __m128 r = _mm_loadu_ps(right + f);
    _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
  }
#endif
  for (; f < frames; ++f) {
    out[2 * f] = left[f];
    out[2 * f + 1] = right[f];
  }
}

void Deinterleave(const float* in, float* left, float* right, uint32_t frames) {
  uint32_t f = 0;
#if defined(__SSE2__)
  for (; f + 4 <= frames; f += 4) {
    const __m128 a = _mm_loadu_ps(in + 2 * f);
    const __m128 b = _mm_loadu_ps(in + 2 * f + 4);
    _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
#endif
  for (; f < frames; ++f) {
    left[f] = in[2 * f];
    right[f] = in[2 * f + 1];
  }
}

}  // namespace

EnhancerPlugin* EnhancerPlugin::Create(const PortLayout& layout, double sampleRate) {
  if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return nullptr;  // NaN too
  EnhancerPlugin* plugin = nullptr;
  try {
    plugin = new EnhancerPlugin(layout, static_cast<uint32_t>(std::lround(sampleRate)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!plugin->openOk_) {
    delete plugin;
    return nullptr;
  }
  return plugin;
}

EnhancerPlugin::EnhancerPlugin(const PortLayout& layout, uint32_t sampleRate)
    : layout_(layout),
      channels_(layout.Channels()),
      chunkFrames_(Engine::kBlockSamples / static_cast<uint32_t>(layout.Channels())) {
  format_.formatTag = kFormatIeeeFloat;
  format_.channels = static_cast<uint16_t>(channels_);
  format_.samplesPerSec = sampleRate;
  format_.bitsPerSample = 32;
  format_.blockAlign = static_cast<uint16_t>(4 * channels_);
  format_.avgBytesPerSec = sampleRate * format_.blockAlign;

  const ParamBlock defaults = ParamBlock::Defaults();
  engine_.SetParams(&defaults);
  for (int32_t i = 0; i < kParamCount; ++i) settings_[i].store(defaults[i], std::memory_order_relaxed);
  // A port the host leaves at its default needs nothing applied.
  for (uint32_t i = 0; i < layout_.Count() && i < kMaxPorts; ++i) {
    const PortInfo& port = layout_.Port(i);
    if (TakesValue(port.role)) {
      lastBits_[i] = Bits(PortValue(port, defaults[port.field]));
      controlPorts_[controlCount_++] = static_cast<uint8_t>(i);
    } else if (port.role == PortRole::Peak || port.role == PortRole::Latency) {
      outputPorts_[outputCount_++] = static_cast<uint8_t>(i);
    }
  }
  openOk_ = engine_.OpenRestartable(&format_, &format_) == kOk;
}

float EnhancerPlugin::Normalised(const PortInfo& port, float value) const {
  if (port.role == PortRole::Enabled) {
    // The port's own default is "on", so a NaN leaves the effect running.
    if (value != value) return 0.0f;
    return value > 0.0f ? 0.0f : 1.0f;
  }
  return UnitToNormalised(port.field, value);
}

float EnhancerPlugin::PortValue(const PortInfo& port, float normalised) const {
  if (port.role == PortRole::Enabled) return normalised != 0.0f ? 0.0f : 1.0f;
  return NormalisedToUnit(port.field, normalised);
}

void EnhancerPlugin::ConnectPort(uint32_t index, void* data) {
  if (index >= layout_.Count() || index >= kMaxPorts) return;
  ports_[index] = data;
  const PortInfo& port = layout_.Port(index);
  if (port.role == PortRole::AudioIn) inputs_[port.channel] = static_cast<const float*>(data);
  if (port.role == PortRole::AudioOut) outputs_[port.channel] = static_cast<float*>(data);
}

void EnhancerPlugin::Activate() {
  restartPending_ = true;
}

void EnhancerPlugin::Store(int32_t field, float value) {
  engine_.SetLevel(field, value);
  settings_[field].store(value, std::memory_order_relaxed);
}

void EnhancerPlugin::ReadControls() {
  for (uint32_t k = 0; k < controlCount_; ++k) {
    const uint32_t i = controlPorts_[k];
    const PortInfo& port = layout_.Port(i);
    if (ports_[i] == nullptr) continue;
    const float value = *static_cast<const float*>(ports_[i]);
    const uint32_t bits = Bits(value);
    if (bits == lastBits_[i]) continue;
    lastBits_[i] = bits;
    Store(port.field, Normalised(port, value));
  }
}

void EnhancerPlugin::WriteOutputs(float peakLeft, float peakRight) {
  for (uint32_t k = 0; k < outputCount_; ++k) {
    const uint32_t i = outputPorts_[k];
    const PortInfo& port = layout_.Port(i);
    if (ports_[i] == nullptr) continue;
    if (port.role == PortRole::Peak) {
      const float level = Engine::MeterLevel(port.channel == 0 ? peakLeft : peakRight);
      *static_cast<float*>(ports_[i]) = level < 1.0f ? level : 1.0f;
    } else if (port.role == PortRole::Latency) {
      *static_cast<float*>(ports_[i]) = static_cast<float>(engine_.ChainLatency());
    }
  }
}

// One engine block at a time: the host's channels are interleaved into
// interleavedIn_, the engine writes interleavedOut_, and the result is split
// back into the host's buffers. Input and output may be the same host buffer;
// each chunk is read completely before any of it is written. The meters take
// the largest peak of the run's chunks.
void EnhancerPlugin::Run(uint32_t frames) {
  const FlushSubnormals flush;
  ReadControls();
  if (restartPending_) {
    engine_.Restart();
    engine_.SkipLatencyDiscard();
    restartPending_ = false;
    mode_ = ModeDiscontinuity;
  }
  float peakLeft = Engine::kInitialPeak;
  float peakRight = Engine::kInitialPeak;
  uint32_t done = 0;
  do {
    const uint32_t n = frames - done < chunkFrames_ ? frames - done : chunkFrames_;
    if (channels_ == 2) {
      RunChunk<2>(done, n, peakLeft, peakRight);
    } else {
      RunChunk<1>(done, n, peakLeft, peakRight);
    }
    done += n;
  } while (done < frames);
  WriteOutputs(peakLeft, peakRight);
}

template <uint32_t kChannels>
void EnhancerPlugin::RunChunk(uint32_t offset, uint32_t frames, float& peakLeft, float& peakRight) {
  // An unconnected input reads as silence.
  const float* source[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) source[c] = inputs_[c] != nullptr ? inputs_[c] + offset : nullptr;
  if (kChannels == 2 && source[0] != nullptr && source[kChannels - 1] != nullptr) {
    Interleave(source[0], source[kChannels - 1], interleavedIn_, frames);
  } else {
    for (uint32_t c = 0; c < kChannels; ++c) {
      for (uint32_t f = 0; f < frames; ++f)
        interleavedIn_[f * kChannels + c] = source[c] != nullptr ? source[c][f] : 0.0f;
    }
  }
  uint32_t consumed = frames;
  uint32_t produced = frames;
  engine_.ProcessBuffer(mode_, reinterpret_cast<const uint8_t*>(interleavedIn_), &consumed,
                        reinterpret_cast<uint8_t*>(interleavedOut_), &produced);
  mode_ = ModeContinue;
  // With the discard skipped every frame comes out; should one not, the host
  // still gets silence rather than stale samples.
  for (uint32_t i = produced * kChannels; i < frames * kChannels; ++i) interleavedOut_[i] = 0.0f;
  if (kChannels == 2 && outputs_[0] != nullptr && outputs_[kChannels - 1] != nullptr) {
    Deinterleave(interleavedOut_, outputs_[0] + offset, outputs_[kChannels - 1] + offset, frames);
  } else {
    for (uint32_t c = 0; c < kChannels; ++c) {
      if (outputs_[c] == nullptr) continue;
      for (uint32_t f = 0; f < frames; ++f) outputs_[c][offset + f] = interleavedOut_[f * kChannels + c];
    }
  }
  const float left = engine_.PeakLeft();
  const float right = engine_.PeakRight();
  peakLeft = left > peakLeft ? left : peakLeft;
  peakRight = right > peakRight ? right : peakRight;
}

void EnhancerPlugin::Save(uint8_t* record) const {
  ParamBlock block;
  for (int32_t i = 0; i < kParamCount; ++i) block[i] = settings_[i].load(std::memory_order_relaxed);
  ParamRecord::Serialise(block, record);
}

bool EnhancerPlugin::Restore(const uint8_t* record, uint32_t size) {
  ParamBlock block;
  if (ParamRecord::Parse(record, size, &block) != ParamRecordStatus::Ok) return false;
  engine_.SetParams(&block);
  for (int32_t i = 0; i < kParamCount; ++i) settings_[i].store(block[i], std::memory_order_relaxed);
  // The record wins over whatever the ports hold now; a port the host
  // writes afterwards (lilv restores the saved port values after the state)
  // is taken again as usual.
  for (uint32_t k = 0; k < controlCount_; ++k) {
    const uint32_t i = controlPorts_[k];
    if (ports_[i] != nullptr) lastBits_[i] = Bits(*static_cast<const float*>(ports_[i]));
  }
  return true;
}

}  // namespace veltrane
