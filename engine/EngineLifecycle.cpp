// Engine, the stream lifecycle: building the stages for a format, the
// restart in place, the start-of-stream discard and the end-of-stream tail.
#include <new>

#include "engine/Engine.h"

namespace veltrane {

Engine::~Engine() {
  Close();
}

Result Engine::Open(const WaveFormat* input, const WaveFormat* output) {
  return OpenStages(input, output, false);
}

Result Engine::OpenRestartable(const WaveFormat* input, const WaveFormat* output) {
  return OpenStages(input, output, true);
}

Result Engine::OpenStages(const WaveFormat* input, const WaveFormat* output, bool keepImage) {
  if (input == nullptr || output == nullptr) return kPointer;
  if (input->samplesPerSec == 0) return kInvalidArg;
  Close();
  inputFormat_ = input;
  outputFormat_ = output;

  const int32_t rate = static_cast<int32_t>(input->samplesPerSec);
  const int32_t bytes = input->bitsPerSample / 8;
  const int32_t channels = input->channels;
  // The chain calls every stage without checking, so the engine is either
  // fully built or stays closed.
  try {
    chain_.Create(rate, bytes, channels);
    if (keepImage) chain_.KeepImage();
  } catch (const std::bad_alloc&) {
    chain_.Destroy();
    return kOutOfMemory;
  }
  ResetStages();
  ParamBlock snapshot;
  SnapshotParams(&snapshot);
  const Result result = ApplyParams(snapshot);
  processedSinceOpen_ = false;
  open_ = true;
  return result;
}

Result Engine::Restart() {
  if (!open_ || !chain_.HasImage()) return kUnexpected;
  peakLeft_.store(kInitialPeak, std::memory_order_relaxed);
  peakRight_.store(kInitialPeak, std::memory_order_relaxed);
  chain_.RestoreImage();
  ResetStages();
  ParamBlock snapshot;
  SnapshotParams(&snapshot);
  const Result result = ApplyParams(snapshot);
  processedSinceOpen_ = false;
  return result;
}

void Engine::SkipLatencyDiscard() {
  latencyActive_ = false;
  latencyFrames_ = 0;
}

uint32_t Engine::ChainLatency() const {
  return applied_.bypass ? 0 : StageChain::LatencyFrames(applied_);
}

Result Engine::Close() {
  peakLeft_.store(kInitialPeak, std::memory_order_relaxed);
  peakRight_.store(kInitialPeak, std::memory_order_relaxed);
  if (inputFormat_ == nullptr) return kOk;
  chain_.Destroy();
  open_ = false;
  return kOk;
}

void Engine::ResetStages() {
  latencyActive_ = true;
  tailActive_ = false;
  // The switches as last applied, i.e. those of the previous stream: the
  // snapshot for this stream is applied only after the reset. That is why
  // hosts that want this stream's switches to count open, close and open
  // again (StreamDriver::OpenPrimed): the first open applies them.
  latencyFrames_ = ChainLatency();
  chain_.Reset();
  tailFrames_ = 0;
}

// A tail shorter than the chain's delay would leave the last input frames
// inside the stages: with the exciters and the limiter on, 512 of them.
void Engine::BeginTail() {
  tailActive_ = true;
  const uint32_t delay = ChainLatency();
  tailFrames_ = delay > kTailFrames ? delay : kTailFrames;
}
}  // namespace veltrane
