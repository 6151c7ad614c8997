#include "lv2/EnhancerPlugin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParamRecord.h"
#include "engine/ParamUnits.h"

namespace veltrane {

namespace {

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool TakesValue(PortRole role) {
  return role == PortRole::Control || role == PortRole::Enabled;
}

}  // namespace

EnhancerPlugin* EnhancerPlugin::Create(const PortLayout& layout, double sampleRate) {
  if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return nullptr;  // NaN too
  EnhancerPlugin* plugin = new (std::nothrow) EnhancerPlugin(layout, static_cast<uint32_t>(std::lround(sampleRate)));
  if (plugin != nullptr && !plugin->openOk_) {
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
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    const PortSpec& port = layout_.Port(i);
    if (TakesValue(port.role)) lastBits_[i] = Bits(PortValue(port, defaults[port.field]));
  }
  openOk_ = engine_.OpenRestartable(&format_, &format_) == kOk;
}

float EnhancerPlugin::Normalised(const PortSpec& port, float value) const {
  if (port.role == PortRole::Enabled) {
    // The port's own default is "on", so a NaN leaves the effect running.
    if (value != value) return 0.0f;
    return value > 0.0f ? 0.0f : 1.0f;
  }
  return UnitToNormalised(port.field, value);
}

float EnhancerPlugin::PortValue(const PortSpec& port, float normalised) const {
  if (port.role == PortRole::Enabled) return normalised != 0.0f ? 0.0f : 1.0f;
  return NormalisedToUnit(port.field, normalised);
}

void EnhancerPlugin::ConnectPort(uint32_t index, void* data) {
  if (index < layout_.Count()) ports_[index] = data;
}

void EnhancerPlugin::Activate() {
  restartPending_ = true;
}

void EnhancerPlugin::Store(int32_t field, float value) {
  engine_.SetLevel(field, value);
  settings_[field].store(value, std::memory_order_relaxed);
}

void EnhancerPlugin::ReadControls() {
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    const PortSpec& port = layout_.Port(i);
    if (!TakesValue(port.role) || ports_[i] == nullptr) continue;
    const float value = *static_cast<const float*>(ports_[i]);
    const uint32_t bits = Bits(value);
    if (bits == lastBits_[i]) continue;
    lastBits_[i] = bits;
    Store(port.field, Normalised(port, value));
  }
}

void EnhancerPlugin::WriteOutputs(float peakLeft, float peakRight) {
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    const PortSpec& port = layout_.Port(i);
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
  ReadControls();
  if (restartPending_) {
    engine_.Restart();
    engine_.SkipLatencyDiscard();
    restartPending_ = false;
    mode_ = ModeDiscontinuity;
  }

  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    const PortSpec& port = layout_.Port(i);
    if (port.role == PortRole::AudioIn) in[port.channel] = static_cast<const float*>(ports_[i]);
    if (port.role == PortRole::AudioOut) out[port.channel] = static_cast<float*>(ports_[i]);
  }

  const uint32_t channels = static_cast<uint32_t>(channels_);
  float peakLeft = Engine::kInitialPeak;
  float peakRight = Engine::kInitialPeak;
  uint32_t done = 0;
  do {
    const uint32_t n = frames - done < chunkFrames_ ? frames - done : chunkFrames_;
    for (uint32_t c = 0; c < channels; ++c) {
      const float* source = in[c];
      for (uint32_t f = 0; f < n; ++f) interleavedIn_[f * channels + c] = source != nullptr ? source[done + f] : 0.0f;
    }
    uint32_t consumed = n;
    uint32_t produced = n;
    engine_.ProcessBuffer(mode_, reinterpret_cast<const uint8_t*>(interleavedIn_), &consumed,
                          reinterpret_cast<uint8_t*>(interleavedOut_), &produced);
    mode_ = ModeContinue;
    // With the discard skipped every frame comes out; should one not, the
    // host still gets silence rather than stale samples.
    for (uint32_t c = 0; c < channels; ++c) {
      float* target = out[c];
      if (target == nullptr) continue;
      for (uint32_t f = 0; f < n; ++f) target[done + f] = f < produced ? interleavedOut_[f * channels + c] : 0.0f;
    }
    const float left = engine_.PeakLeft();
    const float right = engine_.PeakRight();
    peakLeft = left > peakLeft ? left : peakLeft;
    peakRight = right > peakRight ? right : peakRight;
    done += n;
  } while (done < frames);
  WriteOutputs(peakLeft, peakRight);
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
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    if (TakesValue(layout_.Port(i).role) && ports_[i] != nullptr) {
      lastBits_[i] = Bits(*static_cast<const float*>(ports_[i]));
    }
  }
  return true;
}

}  // namespace veltrane
