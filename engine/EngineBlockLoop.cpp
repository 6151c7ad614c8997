// Engine, the block loop: each call split into blocks of at most
// kBlockSamples samples, every block converted, run through the chain (here
// or, through a sink, on a host's threads), scaled by the output gains and
// converted back; the discard and the tail are counted here.
#include "engine/Engine.h"
#include "engine/SampleConvert.h"

namespace veltrane {

namespace {

uint32_t SaturatingSub(uint32_t value, uint32_t amount) {
  return value > amount ? value - amount : 0;
}

bool SupportedWidth(uint32_t bits) {
  return bits == 8 || bits == 16 || bits == 32;
}

}  // namespace

Result Engine::ProcessBuffer(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint8_t* output,
                             uint32_t* outputFrames) {
  return Process(mode, input, inputFrames, output, outputFrames, nullptr);
}

Result Engine::ProcessBufferTo(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint32_t* outputFrames,
                               BlockSink& sink) {
  return Process(mode, input, inputFrames, nullptr, outputFrames, &sink);
}

Result Engine::Process(int32_t mode, const uint8_t* input, uint32_t* inputFrames, uint8_t* output,
                       uint32_t* outputFrames, BlockSink* sink) {
  uint32_t offered = inputFrames != nullptr ? *inputFrames : 0;
  uint32_t capacity = outputFrames != nullptr ? *outputFrames : 0;
  // Without a buffer behind a count there is nothing to read or room to write
  // (a sink brings its own room).
  if (input == nullptr) offered = 0;
  if (output == nullptr && sink == nullptr) capacity = 0;

  auto report = [&](uint32_t consumed, uint32_t produced) {
    if (inputFrames != nullptr) *inputFrames = consumed;
    if (outputFrames != nullptr) *outputFrames = produced;
  };

  if (!open_ || inputFormat_ == nullptr) {
    report(0, 0);
    return kUnexpected;
  }
  if (!SupportedWidth(InputFormat()->bitsPerSample) || (InputFormat()->channels != 1 && InputFormat()->channels != 2)) {
    report(0, 0);
    return kInvalidArg;
  }

  ParamBlock snapshot;
  const bool changed = SnapshotParams(&snapshot);
  if (((changed || !applyOk_) && mode != ModeTail) || (mode == ModeDiscontinuity && processedSinceOpen_)) {
    const Result result = ApplyParams(snapshot);
    if (result < 0) return result;
  }
  processedSinceOpen_ = true;

  uint32_t consumed = 0;
  uint32_t produced = 0;
  const Result result = RunBlocks(input, offered, output, capacity, &consumed, &produced, sink);
  report(consumed, produced);
  return result;
}

static_assert(Engine::kBlockSamples <= StageChain::kCarrySamples, "a carry holds a whole block");

float* Engine::RunSteps(int32_t first, int32_t end, float* current, float* spare, StepCarry& carry, uint32_t frames) {
  if (!open_ || applied_.bypass) return current;
  return chain_.RunSteps(first, end, applied_, current, spare, carry, frames,
                         static_cast<int16_t>(InputFormat()->channels));
}

void Engine::FinishBlock(const float* signal, float* spare, uint8_t* output, uint32_t frames) {
  if (!open_) return;
  const int16_t channels = static_cast<int16_t>(InputFormat()->channels);
  const float* result = signal;
  if (!applied_.bypass) {
    ApplyOutputGain(signal, spare, channels, frames);
    result = spare;
  }
  float peakL = kInitialPeak;
  float peakR = kInitialPeak;
  ConvertOut(result, output, frames * static_cast<uint32_t>(channels), peakL, peakR);
  peakLeft_.store(peakL, std::memory_order_relaxed);
  peakRight_.store(peakR, std::memory_order_relaxed);
}

void Engine::ApplyOutputGain(const float* source, float* destination, int16_t channels, uint32_t frames) const {
  const float gainLeft = applied_.gainLeft;
  const float gainRight = applied_.gainRight;
  if (channels == 1) {
    for (uint32_t i = 0; i < frames; ++i) destination[i] = source[i] * gainLeft;
  } else if (channels == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      destination[2 * i] = source[2 * i] * gainLeft;
      destination[2 * i + 1] = source[2 * i + 1] * gainRight;
    }
  }
}

// Samples to run in this call. Discarded frames need no output room; every
// other frame needs one output frame, so never take more input than the
// output can hold. That includes a tail call that is offered input: the tail
// generates one frame per offered frame and must not write past the capacity
// either. While the discard runs, a call takes no more than is left of it: a
// call either discards or produces, never both, so a host can tell from the
// counts alone which one happened. A tail that starts before the discard is
// over discards the rest first, so what the tail delivers starts where the
// output would have.
uint32_t Engine::CallSamples(uint32_t offered, uint32_t capacity) const {
  const uint32_t channels = InputFormat()->channels;
  uint32_t n = offered;
  if (latencyActive_) {
    n = tailActive_ ? latencyFrames_ : (offered < latencyFrames_ ? offered : latencyFrames_);
  } else if (n > capacity) {
    n = capacity;
  }
  if (n == 0 && tailActive_) return (capacity < tailFrames_ ? capacity : tailFrames_) * channels;
  return n * channels;
}

// A block's input: the tail's constant, or the call's next samples
// converted. Returns the samples of input it took.
uint32_t Engine::FillBlock(const uint8_t* in, float* block, uint32_t blockSamples, uint32_t blockFrames) {
  if (tailActive_) {
    const float fill = static_cast<float>(convert::kInputOffset);
    for (uint32_t i = 0; i < blockSamples; ++i) block[i] = fill;
    tailFrames_ = SaturatingSub(tailFrames_, blockFrames);
    return 0;
  }
  ConvertIn(in, block, blockSamples, InputFormat()->bitsPerSample);
  return blockSamples;
}

// The chain and the output gains over the engine's own block in blockA_;
// returns the working block that holds the result. The chain ping-pongs
// between the two working blocks.
const float* Engine::RunChain(uint32_t blockFrames) {
  if (applied_.bypass) return blockA_;
  const int16_t channels = static_cast<int16_t>(InputFormat()->channels);
  float* last = chain_.Run(applied_, blockA_, blockB_, blockFrames, channels);
  float* target = last == blockA_ ? blockB_ : blockA_;
  ApplyOutputGain(last, target, channels, blockFrames);
  return target;
}

Result Engine::RunBlocks(const uint8_t* input, uint32_t offered, uint8_t* output, uint32_t capacity,
                         uint32_t* consumedFrames, uint32_t* producedFrames, BlockSink* sink) {
  const uint32_t channels = InputFormat()->channels;
  const uint32_t bytesPerSample = InputFormat()->bitsPerSample / 8u;
  const bool stereo = channels == 2;
  float peakL = kInitialPeak;
  float peakR = kInitialPeak;

  if (offered == 0 && tailFrames_ == 0 && tailActive_) {
    tailActive_ = false;
    *consumedFrames = 0;
    *producedFrames = 0;
    return kTailDone;
  }

  uint32_t samplesLeft = CallSamples(offered, capacity);
  uint32_t consumedSamples = 0;
  uint32_t producedSamples = 0;
  const uint8_t* in = input;
  uint8_t* out = output;

  while (samplesLeft > 0) {
    const uint32_t blockSamples = samplesLeft < kBlockSamples ? samplesLeft : kBlockSamples;
    const uint32_t blockFrames = stereo ? blockSamples / 2 : blockSamples;
    if (blockObserver_ != nullptr) blockObserver_(blockObserverContext_, blockFrames);

    float* const block = sink != nullptr ? sink->NextBlock() : blockA_;
    const uint32_t taken = FillBlock(in, block, blockSamples, blockFrames);
    in += taken * bytesPerSample;
    consumedSamples += taken;
    samplesLeft -= blockSamples;

    if (latencyActive_) latencyFrames_ = SaturatingSub(latencyFrames_, blockFrames);

    if (sink != nullptr) {
      sink->EndBlock(blockFrames, !latencyActive_);
      if (!latencyActive_) producedSamples += blockSamples;
      continue;
    }

    const float* result = RunChain(blockFrames);
    if (!latencyActive_) {
      ConvertOut(result, out, blockSamples, peakL, peakR);
      out += blockSamples * bytesPerSample;
      producedSamples += blockSamples;
    }
  }

  *consumedFrames = stereo ? consumedSamples / 2 : consumedSamples;
  *producedFrames = stereo ? producedSamples / 2 : producedSamples;
  // The discard ends after the call that used it up, never inside one (see
  // CallSamples); the next call produces.
  if (latencyFrames_ == 0 && latencyActive_) latencyActive_ = false;
  if (sink == nullptr) {
    peakLeft_.store(peakL, std::memory_order_relaxed);
    peakRight_.store(peakR, std::memory_order_relaxed);
  }
  return kOk;
}

}  // namespace veltrane
