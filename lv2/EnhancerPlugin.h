#pragma once
// EnhancerPlugin: one instance of the LV2 plugin, the stereo or the mono one,
// around one Engine opened for 32-bit float at the host's rate. The host's
// separate channel buffers are interleaved into a block the engine takes and
// split again after it, at most one engine block (1024 samples) at a time, so
// a run of any length goes through fixed member buffers.
//
// Who calls what: the host's audio thread calls Run; Activate, Restore and
// construction come from the host's instantiation calls, which never overlap
// Run; Save may come from any thread while Run goes on. So only Run and the
// instantiation calls touch the engine (its lock is never contended and Run
// never waits), and Save reads the settings from the plugin's own copy, one
// atomic word per value, which Run keeps up to date.
//
// The chain's delay is reported on the latency port and never discarded: the
// host compensates it. The first Run after Activate starts the stream with
// the port values in force at that moment, exactly as an engine opened with
// them would, without allocating (Engine::Restart).
#include <array>
#include <atomic>
#include <cstdint>

#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"
#include "lv2/PortLayout.h"

namespace veltrane {

class EnhancerPlugin {
 public:
  static constexpr double kMinRate = 8000.0;
  static constexpr double kMaxRate = 384000.0;
  static constexpr uint32_t kMaxPorts = 32;

  // Null when the rate is outside 8000..384000 Hz or the engine cannot be
  // built.
  static EnhancerPlugin* Create(const PortLayout& layout, double sampleRate);

  EnhancerPlugin(const PortLayout& layout, uint32_t sampleRate);
  EnhancerPlugin(const EnhancerPlugin&) = delete;
  EnhancerPlugin& operator=(const EnhancerPlugin&) = delete;

  void ConnectPort(uint32_t index, void* data);
  void Activate();
  void Run(uint32_t frames);

  // The settings as a 104-byte record (the same bytes the filter persists).
  void Save(uint8_t* record) const;
  // Takes a record's settings; false (and nothing changed) when it is not one.
  bool Restore(const uint8_t* record, uint32_t size);

  const Engine& EngineForTests() const { return engine_; }

 private:
  // A port value as the normalised value of its field.
  float Normalised(const PortInfo& port, float value) const;
  // The port value that stands for a field's normalised value.
  float PortValue(const PortInfo& port, float normalised) const;
  void ReadControls();
  void WriteOutputs(float peakLeft, float peakRight);
  void Store(int32_t field, float value);
  // One chunk of at most one engine block through the engine; the meters'
  // peaks rise to the chunk's.
  template <uint32_t kChannels>
  void RunChunk(uint32_t offset, uint32_t frames, float& peakLeft, float& peakRight);

  const PortLayout& layout_;
  int32_t channels_;
  uint32_t chunkFrames_;
  WaveFormat format_;
  Engine engine_;
  bool openOk_ = false;
  bool restartPending_ = true;
  int32_t mode_ = ModeDiscontinuity;

  std::array<void*, kMaxPorts> ports_{};
  // The audio buffers by channel, and the indices of the ports Run reads and
  // writes, so a run walks only those.
  std::array<const float*, 2> inputs_{};
  std::array<float*, 2> outputs_{};
  std::array<uint8_t, kMaxPorts> controlPorts_{};
  uint32_t controlCount_ = 0;
  std::array<uint8_t, kMaxPorts> outputPorts_{};
  uint32_t outputCount_ = 0;
  // The bits of each control port's value when it was last taken, so a value
  // the host leaves alone is never applied again (NaN included).
  std::array<uint32_t, kMaxPorts> lastBits_{};
  // The settings in force, for Save; written only by Run and Restore.
  std::array<std::atomic<float>, kParamCount> settings_;

  alignas(16) float interleavedIn_[Engine::kBlockSamples] = {};
  alignas(16) float interleavedOut_[Engine::kBlockSamples] = {};
};

static_assert(std::atomic<float>::is_always_lock_free, "Save must never wait for Run");

}  // namespace veltrane
