#include "engine/Engine.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/SampleConvert.h"
#include "stages/LanePair.h"

namespace veltrane {

namespace {

constexpr double kMeterScale = 0.2777777777778;
constexpr float kLowBandFrequency = 400.0f;
constexpr float kHighBandFrequency = 1000.0f;
constexpr float kBandQ = 1.0f;

uint32_t SaturatingSub(uint32_t value, uint32_t amount) {
  return value > amount ? value - amount : 0;
}

// Converts a block for the output and raises the meters' peaks to its
// largest magnitudes: left and right for stereo, the given one for mono. One
// loop per sample type with the peaks in locals, so a sample costs no switch
// and no update through a pointer. "m > peak" keeps the peak on NaN, as a
// plain comparison does.
template <typename Sample, Sample (*Convert)(float)>
void WriteBlock(const float* block, uint8_t* out, uint32_t samples, bool stereo, float& peakLeft, float& peakRight,
                float& monoPeak) {
  auto put = [out](uint32_t i, float x) {
    const Sample s = Convert(x);
    std::memcpy(out + sizeof(Sample) * i, &s, sizeof s);
  };
  if (stereo) {
    float left = peakLeft;
    float right = peakRight;
    for (uint32_t i = 0; i + 1 < samples; i += 2) {
      const float l = std::fabs(block[i]);
      const float r = std::fabs(block[i + 1]);
      left = l > left ? l : left;
      right = r > right ? r : right;
      put(i, block[i]);
      put(i + 1, block[i + 1]);
    }
    peakLeft = left;
    peakRight = right;
  } else {
    float peak = monoPeak;
    for (uint32_t i = 0; i < samples; ++i) {
      const float m = std::fabs(block[i]);
      peak = m > peak ? m : peak;
      put(i, block[i]);
    }
    monoPeak = peak;
  }
}

#if VELTRANE_LANE_PAIR_SSE2
// 16-bit output four samples at a time, each through Out16's own steps: the
// widening, the scale, the rounding to float, the clips (min and max with the
// sample second, so a NaN passes them as it passes the comparisons) and the
// truncation, whose low 16 bits are the sample (0 for NaN, as the scalar
// conversion leaves it). The peaks rise lane by lane as "m > peak" does; a NaN
// never gets into one, so the largest magnitude is the same whichever lane
// saw it. The last samples go through the scalar loop.
void WriteBlock16(const float* block, uint8_t* out, uint32_t samples, bool stereo, float& peakLeft, float& peakRight,
                  float& monoPeak) {
  const uint32_t vectorSamples = samples & ~3u;
  __m128 peaks = stereo ? _mm_setr_ps(peakLeft, peakRight, peakLeft, peakRight) : _mm_set1_ps(monoPeak);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128d scale = _mm_set1_pd(32768.0);
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  for (uint32_t i = 0; i < vectorSamples; i += 4) {
    const __m128 x = _mm_loadu_ps(block + i);
    peaks = _mm_max_ps(_mm_and_ps(x, magnitude), peaks);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), scale));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
    const __m128 y = _mm_max_ps(bottom, _mm_min_ps(top, _mm_movelh_ps(lo, hi)));
    const __m128i whole = _mm_cvttps_epi32(y);
    const __m128i low16 = _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(low16, low16));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, peaks);
  auto raise = [](float peak, float m) { return m > peak ? m : peak; };
  if (stereo) {
    peakLeft = raise(lanes[0], lanes[2]);
    peakRight = raise(lanes[1], lanes[3]);
  } else {
    monoPeak = raise(raise(raise(lanes[0], lanes[1]), lanes[2]), lanes[3]);
  }
  WriteBlock<int16_t, convert::Out16>(block + vectorSamples, out + 2 * vectorSamples, samples - vectorSamples, stereo,
                                      peakLeft, peakRight, monoPeak);
}
#endif

bool SupportedWidth(uint32_t bits) {
  return bits == 8 || bits == 16 || bits == 32;
}

}  // namespace

Engine::Engine() {
  for (auto& v : live_) v.store(0.0f, std::memory_order_relaxed);
}

Engine::~Engine() {
  Close();
}

// ---- parameters --------------------------------------------------------------

Result Engine::SetLevel(int32_t field, float value) {
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  const float clamped = ClampParam(value);
  EngineLock::Guard guard(lock_);
  if (live_[field].load(std::memory_order_relaxed) != clamped) {
    live_[field].store(clamped, std::memory_order_relaxed);
    paramsChanged_ = true;
    dirty_ = true;
  }
  return kOk;
}

Result Engine::SetSwitch(int32_t field, uint8_t value) {
  return SetLevel(field, value != 0 ? 1.0f : 0.0f);
}

Result Engine::GetLevel(int32_t field, float* out) const {
  if (out == nullptr) return kPointer;
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  *out = live_[field].load(std::memory_order_relaxed);
  return kOk;
}

Result Engine::GetSwitch(int32_t field, uint8_t* out) const {
  if (out == nullptr) return kPointer;
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  *out = live_[field].load(std::memory_order_relaxed) != 0.0f ? 1 : 0;
  return kOk;
}

Result Engine::GetParams(ParamBlock* out) {
  if (out == nullptr) return kPointer;
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) out->values[i] = live_[i].load(std::memory_order_relaxed);
  return kOk;
}

Result Engine::SetParams(const ParamBlock* in) {
  if (in == nullptr) return kPointer;
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) live_[i].store(ClampParam(in->values[i]), std::memory_order_relaxed);
  paramsChanged_ = true;
  dirty_ = true;
  return kOk;
}

bool Engine::SnapshotParams(ParamBlock* out) {
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) out->values[i] = live_[i].load(std::memory_order_relaxed);
  const bool changed = paramsChanged_;
  paramsChanged_ = false;
  return changed;
}

bool Engine::ParamsChanged() {
  EngineLock::Guard guard(lock_);
  return paramsChanged_;
}

bool Engine::IsDirty() {
  EngineLock::Guard guard(lock_);
  return dirty_;
}

void Engine::ClearDirty() {
  EngineLock::Guard guard(lock_);
  dirty_ = false;
}

Result Engine::ApplyParams(const ParamBlock& p) {
  AppliedSettings& a = applied_;
  a.drive = p[kBass];
  a.excite = p[kExcite];
  a.width = p[kStereo];
  a.feedback = p[kReverbFeedback];
  a.diffusion = p[kReverbDiffusion];
  a.mix = p[kReverbMix];
  a.threshold = static_cast<float>(std::pow(10.0, -static_cast<double>(p[kLimit])));
  a.lowGainDb = static_cast<float>(static_cast<double>(p[kEqLow]) * 20.0 - 10.0);
  a.lowFrequency = kLowBandFrequency;
  a.lowQ = kBandQ;
  a.highGainDb = static_cast<float>(static_cast<double>(p[kEqHigh]) * 20.0 - 10.0);
  a.highFrequency = kHighBandFrequency;
  a.highQ = kBandQ;
  a.eqOn = p[kEqOn] != 0.0f;
  a.reverbOn = p[kReverbOn] != 0.0f;
  a.stereoOn = p[kStereoOn] != 0.0f;
  a.limitOn = p[kLimitOn] != 0.0f;
  a.bypass = p[kBypass] != 0.0f;
  a.gainLeft = static_cast<float>(std::pow(10.0, 2.0 * static_cast<double>(p[kVolumeLeft]) - 1.0));
  a.gainRight = static_cast<float>(std::pow(10.0, 2.0 * static_cast<double>(p[kVolumeRight]) - 1.0));

  // A closed engine only keeps the values for the next Open.
  chain_.Apply(a);
  applyOk_ = true;
  return kOk;
}

// ---- stream lifecycle ----------------------------------------------------------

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

// ---- block loop ------------------------------------------------------------------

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

void Engine::ConvertIn(const uint8_t* input, float* block, uint32_t samples, uint32_t width) const {
  switch (width) {
    case 8:
      for (uint32_t i = 0; i < samples; ++i) block[i] = convert::In8(input[i]);
      break;
    case 16: {
      uint32_t i = 0;
#if VELTRANE_LANE_PAIR_SSE2
      // Four samples at a time, each through In16's own steps: the exact
      // widening to double, the offset, the scale and the rounding to float.
      const __m128d offset = _mm_set1_pd(convert::kInputOffset);
      const __m128d scale = _mm_set1_pd(convert::kInv16Bit);
      for (; i + 4 <= samples; i += 4) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + 2 * i));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(wide), offset), scale);
        const __m128d hi =
            _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 2, 3, 2))), offset), scale);
        _mm_storeu_ps(block + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
      }
#endif
      for (; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, input + 2 * i, sizeof s);
        block[i] = convert::In16(s);
      }
      break;
    }
    default:
      for (uint32_t i = 0; i < samples; ++i) {
        float s;
        std::memcpy(&s, input + 4 * i, sizeof s);
        block[i] = convert::InFloat(s);
      }
      break;
  }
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

void Engine::ConvertOut(const float* block, uint8_t* out, uint32_t samples, float& peakLeft, float& peakRight) const {
  const uint32_t width = InputFormat()->bitsPerSample;
  const bool stereo = InputFormat()->channels == 2;
  // Mono 16-bit output feeds the second meter, other mono output the first.
  float& monoPeak = width == 16 ? peakRight : peakLeft;
  switch (width) {
    case 8:
      WriteBlock<uint8_t, convert::Out8>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
      break;
    case 16:
#if VELTRANE_LANE_PAIR_SSE2
      WriteBlock16(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
#else
      WriteBlock<int16_t, convert::Out16>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
#endif
      break;
    default:
      WriteBlock<float, convert::OutFloat>(block, out, samples, stereo, peakLeft, peakRight, monoPeak);
      break;
  }
}

Result Engine::RunBlocks(const uint8_t* input, uint32_t offered, uint8_t* output, uint32_t capacity,
                         uint32_t* consumedFrames, uint32_t* producedFrames, BlockSink* sink) {
  const uint32_t channels = InputFormat()->channels;
  const uint32_t width = InputFormat()->bitsPerSample;
  const uint32_t bytesPerSample = width / 8;
  const bool stereo = channels == 2;
  float peakL = kInitialPeak;
  float peakR = kInitialPeak;

  if (offered == 0 && tailFrames_ == 0 && tailActive_) {
    tailActive_ = false;
    *consumedFrames = 0;
    *producedFrames = 0;
    return kTailDone;
  }

  // Frames to run. Discarded frames need no output room; every other frame
  // needs one output frame, so never take more input than the output can hold.
  // That includes a tail call that is offered input: the tail generates one
  // frame per offered frame and must not write past the capacity either.
  // While the discard runs, a call takes no more than is left of it: a call
  // either discards or produces, never both, so a host can tell from the
  // counts alone which one happened. A tail that starts before the discard
  // is over discards the rest first, so what the tail delivers starts where
  // the output would have.
  uint32_t n = offered;
  if (latencyActive_) {
    n = tailActive_ ? latencyFrames_ : (offered < latencyFrames_ ? offered : latencyFrames_);
  } else if (n > capacity) {
    n = capacity;
  }
  uint32_t samplesLeft = n * channels;
  if (n == 0 && tailActive_) samplesLeft = (capacity < tailFrames_ ? capacity : tailFrames_) * channels;

  uint32_t consumedSamples = 0;
  uint32_t producedSamples = 0;
  const uint8_t* in = input;
  uint8_t* out = output;

  while (samplesLeft > 0) {
    const uint32_t blockSamples = samplesLeft < kBlockSamples ? samplesLeft : kBlockSamples;
    const uint32_t blockFrames = stereo ? blockSamples / 2 : blockSamples;
    if (blockObserver_ != nullptr) blockObserver_(blockObserverContext_, blockFrames);

    float* const block = sink != nullptr ? sink->NextBlock() : blockA_;
    if (tailActive_) {
      const float fill = static_cast<float>(convert::kInputOffset);
      for (uint32_t i = 0; i < blockSamples; ++i) block[i] = fill;
      tailFrames_ = SaturatingSub(tailFrames_, blockFrames);
    } else {
      ConvertIn(in, block, blockSamples, width);
      in += blockSamples * bytesPerSample;
      consumedSamples += blockSamples;
    }
    samplesLeft -= blockSamples;

    if (latencyActive_) latencyFrames_ = SaturatingSub(latencyFrames_, blockFrames);

    if (sink != nullptr) {
      sink->EndBlock(blockFrames, !latencyActive_);
      if (!latencyActive_) producedSamples += blockSamples;
      continue;
    }

    const float* result = blockA_;
    if (!applied_.bypass) {
      // The chain ping-pongs between the two working blocks.
      float* last = chain_.Run(applied_, blockA_, blockB_, blockFrames, static_cast<int16_t>(channels));
      float* target = last == blockA_ ? blockB_ : blockA_;
      ApplyOutputGain(last, target, static_cast<int16_t>(channels), blockFrames);
      result = target;
    }

    if (!latencyActive_) {
      ConvertOut(result, out, blockSamples, peakL, peakR);
      out += blockSamples * bytesPerSample;
      producedSamples += blockSamples;
    }
  }

  *consumedFrames = stereo ? consumedSamples / 2 : consumedSamples;
  *producedFrames = stereo ? producedSamples / 2 : producedSamples;
  // The discard ends after the call that used it up, never inside one (see
  // above); the next call produces.
  if (latencyFrames_ == 0 && latencyActive_) latencyActive_ = false;
  if (sink == nullptr) {
    peakLeft_.store(peakL, std::memory_order_relaxed);
    peakRight_.store(peakR, std::memory_order_relaxed);
  }
  return kOk;
}

// ---- meters and notifications ------------------------------------------------------

float Engine::MeterLevel(float peak) {
  const double level = 1.0 + std::log10(static_cast<double>(peak)) * kMeterScale;
  return level <= 0.0 ? 0.0f : static_cast<float>(level);
}

void Engine::SetNotifyHost(NotifyHost* host) {
  EngineLock::Guard guard(lock_);
  notifyHost_ = host;
}

Result Engine::RegisterNotify(WindowHandle window, uint32_t id) {
  EngineLock::Guard guard(lock_);
  NotifySlot* slot = nullptr;
  for (auto& s : slots_) {
    if (s.window == window) slot = &s;
  }
  if (slot == nullptr) {
    // A free slot, the later one when both are free.
    for (auto& s : slots_) {
      if (s.window == nullptr) slot = &s;
    }
  }
  if (slot == nullptr) return id != 0 ? kOutOfMemory : kOk;
  slot->id = id;
  slot->window = id != 0 ? window : nullptr;
  return kOk;
}

Result Engine::Notify(uint32_t code) {
  EngineLock::Guard guard(lock_);
  if (notifyHost_ == nullptr) return kOk;
  for (auto& s : slots_) {
    if (s.window == nullptr) continue;
    if (notifyHost_->WindowExists(s.window)) {
      notifyHost_->PostCommand(s.window, code * 65536u + (s.id & 0xFFFFu));
    } else {
      s.window = nullptr;
      s.id = 0;
    }
  }
  return kOk;
}

}  // namespace veltrane
