// Fuzz target: the engine driven the way a host could drive it, and worse.
// The bytes choose a wave format (any tag, sample widths the engine supports
// and others, 0 to 8 channels, 1 Hz to 768 kHz), the initial parameters, and
// then a script of operations: Open and Close in any order, ProcessBuffer in
// every mode with any offered counts (null count pointers and null buffers,
// output capacities smaller or larger than the input), the end-of-stream
// tail, and parameter writes of any value between the calls. Sample data is
// raw bytes, extreme values (NaN, infinities, denormals, full scale) or long
// runs of generated noise.
//
// Beyond the sanitizers' own checks, every call must keep these promises:
//   - nothing is written past the frames it reports as produced, and so never
//     past the offered output capacity (guard bytes follow the capacity);
//   - it never consumes more than offered nor produces more than the capacity;
//   - a caller feeding a media sample or draining the tail makes progress, so
//     the host's loop always returns;
//   - while the input has been finite, every float output sample is finite
//     and within full scale.
// A broken promise aborts with a message, and the fuzzer keeps the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/Engine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"

namespace veltrane {
namespace fuzz {
namespace {

// Bounds on the work of one input, which decide how many inputs a second the
// fuzzer runs. Under the sanitizers an Open costs about half a millisecond
// (it rebuilds every stage; the reverberator's 256 KB memory alone is mapped
// fresh and cleared three times), as much as some 20000 frames through the
// chain. Two Opens still reach every Open/Close order, a format change and
// the compensation a second stream arms; 16384 frames reach every block and
// discard length and the reverberator's memory past its longest delay.
constexpr uint32_t kMaxFrames = 4096;     // per call
constexpr uint32_t kFrameBudget = 16384;  // offered to ProcessBuffer per input, tail included
constexpr int32_t kMaxOps = 64;
constexpr int32_t kMaxOpens = 2;          // per input
constexpr int32_t kMaxReceiveCalls = 16;  // per media sample; progress is checked before
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kPattern = 0xA5;
constexpr uint32_t kCommonRates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000};
constexpr uint32_t kHighestRate = 768000;

// Values that break arithmetic when they get into a recursive filter.
const float kExtremeFloats[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min() * 0.5f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    1.0f,
    -1.0f,
    0.0f,
    -0.0f,
    1e-25f,
    1.5f,
    -2.0f,
    1e10f,
};
const int16_t kExtremeInt16[] = {32767, -32768, 0, 1, -1, 16384, -16384};
const uint8_t kExtremeInt8[] = {0, 255, 128, 127, 129, 1};

// VELTRANE_FUZZ_TRACE=1 prints every operation while replaying one input, to
// turn a finding into a test.
bool Tracing() {
  static const bool on = std::getenv("VELTRANE_FUZZ_TRACE") != nullptr;
  return on;
}
#define TRACE(...)                                    \
  do {                                                \
    if (Tracing()) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

constexpr size_t kUnchanged = static_cast<size_t>(-1);

// The offset of the first byte in [data, data + size) that no longer holds
// kPattern, or kUnchanged. Compared a chunk at a time: a byte loop here cost
// more than the engine's own work on a typical call.
size_t FirstChanged(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> pattern(4096, kPattern);
  for (size_t at = 0; at < size; at += pattern.size()) {
    const size_t n = std::min(pattern.size(), size - at);
    if (std::memcmp(data + at, pattern.data(), n) == 0) continue;
    for (size_t i = 0; i < n; ++i) {
      if (data[at + i] != kPattern) return at + i;
    }
  }
  return kUnchanged;
}

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // -1..1, coarse steps.
  float Unit() { return static_cast<float>(static_cast<int32_t>(Next() >> 16) - 32768) / 32768.0f; }

 private:
  uint32_t state_;
};

class Harness {
 public:
  explicit Harness(FuzzInput& in) : in_(in) {}

  void Run() {
    ReadFormat();
    ReadInitialParams();
    for (int32_t op = 0; op < kMaxOps && !in_.Empty() && framesLeft_ > 0; ++op) {
      switch (in_.U8() % 10) {
        case 0:
          DoOpen();
          break;
        case 1:
          TRACE("Close\n");
          engine_.Close();
          break;
        case 2:
        case 3:
        case 4:
          DoReceive();
          break;
        case 5:
          DoTail();
          break;
        case 6: {
          const int32_t field = static_cast<int32_t>(in_.U8()) - 2;
          const float value = in_.Float();
          TRACE("SetLevel(%d, %g)\n", field, static_cast<double>(value));
          engine_.SetLevel(field, value);
          break;
        }
        case 7: {
          const int32_t field = static_cast<int32_t>(in_.U8()) - 2;
          const uint8_t value = in_.U8();
          TRACE("SetSwitch(%d, %u)\n", field, value);
          engine_.SetSwitch(field, value);
          break;
        }
        case 8: {
          ParamBlock block;
          for (float& v : block.values) v = in_.Float();
          TRACE("SetParams\n");
          engine_.SetParams(&block);
          break;
        }
        default:
          if (in_.U8() & 1u) {
            TRACE("BeginTail\n");
            engine_.BeginTail();
          } else {
            CheckReadback();
          }
          break;
      }
    }
  }

 private:
  bool Supported() const {
    const uint16_t bits = format_.bitsPerSample;
    return (bits == 8 || bits == 16 || bits == 32) && (format_.channels == 1 || format_.channels == 2);
  }
  // The engine refuses other formats and must write nothing for them, so one
  // byte per frame is enough to hold it to that (and keeps wide made-up
  // sample sizes from costing megabytes per call).
  size_t FrameBytes() const {
    if (!Supported()) return 1;
    return static_cast<size_t>(format_.channels) * (format_.bitsPerSample / 8u);
  }

  void ReadFormat() {
    const uint8_t tag = in_.U8();
    format_.formatTag = tag == 0 ? kFormatPcm : tag == 1 ? kFormatIeeeFloat : tag == 2 ? kFormatExtensible : in_.U16();
    const uint8_t bits = in_.U8();
    format_.bitsPerSample = bits == 0 ? 8 : bits == 1 ? 16 : bits == 2 ? 32 : in_.U16();
    const uint8_t channels = in_.U8();
    format_.channels = channels == 0 ? 1 : channels == 1 ? 2 : static_cast<uint16_t>(channels % 9);
    const uint8_t rate = in_.U8();
    constexpr uint8_t kCommon = sizeof kCommonRates / sizeof kCommonRates[0];
    if (rate < kCommon) {
      format_.samplesPerSec = kCommonRates[rate];
    } else if (rate == kCommon) {
      format_.samplesPerSec = kHighestRate;
    } else if (rate == kCommon + 1) {
      format_.samplesPerSec = 1;
    } else {
      format_.samplesPerSec = 1 + in_.U32() % kHighestRate;
    }
    format_.blockAlign = static_cast<uint16_t>(format_.channels * (format_.bitsPerSample / 8u));
    format_.avgBytesPerSec = format_.samplesPerSec * format_.blockAlign;
    TRACE("format tag %u, %u bits, %u channels, %u Hz\n", format_.formatTag, format_.bitsPerSample, format_.channels,
          format_.samplesPerSec);
  }

  void ReadInitialParams() {
    ParamBlock block = ParamBlock::Defaults();
    switch (in_.U8() % 4) {
      case 1:
        for (float& v : block.values) v = in_.Float();
        break;
      case 2:  // everything at its top end, every group running
        for (float& v : block.values) v = 1.0f;
        block[kBypass] = 0.0f;
        break;
      case 3:
        for (float& v : block.values) v = 0.0f;
        break;
      default:
        break;
    }
    engine_.SetParams(&block);
    for (int32_t i = 0; i < kParamCount; ++i)
      TRACE("param %s = %g\n", kParamInfo[i].name, static_cast<double>(block[i]));
  }

  void DoOpen() {
    if (opens_ == kMaxOpens) return;
    ++opens_;
    // The filter changes its format records only while the stream is stopped.
    if ((in_.U8() & 1u) && !engine_.IsOpen()) ReadFormat();
    const Result r = engine_.Open(&format_, &format_);
    TRACE("Open -> %d\n", r);
    inputFinite_ = true;
  }

  // Fills `frames` frames of input in the stream's sample format.
  void FillInput(std::vector<uint8_t>& data, uint32_t frames) {
    const size_t samples = static_cast<size_t>(frames) * format_.channels;
    const uint16_t bits = format_.bitsPerSample;
    const uint8_t kind = in_.U8() % 4;
    TRACE("  input kind %u\n", kind);
    switch (kind) {
      case 0:
        in_.Bytes(data.data(), data.size());
        break;
      case 1:  // one byte per sample picks an extreme value
        for (size_t i = 0; i < samples && !in_.Empty(); ++i) {
          const uint8_t pick = in_.U8();
          if (bits == 32 && (i + 1) * 4 <= data.size()) {
            const float v = kExtremeFloats[pick % (sizeof kExtremeFloats / sizeof kExtremeFloats[0])];
            std::memcpy(data.data() + 4 * i, &v, sizeof v);
          } else if (bits == 16 && (i + 1) * 2 <= data.size()) {
            const int16_t v = kExtremeInt16[pick % (sizeof kExtremeInt16 / sizeof kExtremeInt16[0])];
            std::memcpy(data.data() + 2 * i, &v, sizeof v);
          } else if (bits == 8 && i < data.size()) {
            data[i] = kExtremeInt8[pick % sizeof kExtremeInt8];
          }
        }
        break;
      case 2:
        std::fill(data.begin(), data.end(), bits == 8 ? 128 : 0);
        break;
      default: {                                                   // long noise from a few bytes, at a chosen level
        const float level = static_cast<float>(in_.U8()) / 64.0f;  // up to about 4x full scale
        const uint32_t seed = in_.U32();
        TRACE("  noise level %g seed %u\n", static_cast<double>(level), seed);
        Lcg noise(seed);
        for (size_t i = 0; i < samples; ++i) {
          const float x = noise.Unit() * level;
          if (bits == 32 && (i + 1) * 4 <= data.size()) {
            std::memcpy(data.data() + 4 * i, &x, sizeof x);
          } else if (bits == 16 && (i + 1) * 2 <= data.size()) {
            const float clipped = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
            const int16_t v = static_cast<int16_t>(clipped * 32767.0f);
            std::memcpy(data.data() + 2 * i, &v, sizeof v);
          } else if (bits == 8 && i < data.size()) {
            const float clipped = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
            data[i] = static_cast<uint8_t>(128 + static_cast<int32_t>(clipped * 127.0f));
          }
        }
        break;
      }
    }
    if (bits == 32) {
      for (size_t i = 0; (i + 1) * 4 <= data.size() && i < samples; ++i) {
        float v;
        std::memcpy(&v, data.data() + 4 * i, sizeof v);
        if (!std::isfinite(v)) inputFinite_ = false;
      }
    }
  }

  struct Call {
    int32_t mode = ModeContinue;
    bool nullInput = false, nullInputCount = false, nullOutput = false, nullOutputCount = false;
    uint32_t offered = 0;
    uint32_t capacity = 0;
  };

  void ReadPointerFlags(Call& c) {
    const uint8_t flags = in_.U8();
    if (flags & 0x80u) {
      c.nullInput = flags & 1u;
      c.nullInputCount = flags & 2u;
      c.nullOutput = flags & 4u;
      c.nullOutputCount = flags & 8u;
    }
  }

  // One ProcessBuffer call with every promise checked. Returns the result and
  // the reported counts (0 where the count pointer was null).
  Result Invoke(const Call& c, const uint8_t* input, uint32_t* consumedOut, uint32_t* producedOut) {
    const size_t frameBytes = FrameBytes();
    std::vector<uint8_t> output(static_cast<size_t>(c.capacity) * frameBytes + kGuardBytes, kPattern);
    uint32_t inCount = c.offered;
    uint32_t outCount = c.capacity;
    const bool tailBefore = engine_.TailActive();
    const bool openBefore = engine_.IsOpen();
    const Result r =
        engine_.ProcessBuffer(c.mode, c.nullInput ? nullptr : input, c.nullInputCount ? nullptr : &inCount,
                              c.nullOutput ? nullptr : output.data(), c.nullOutputCount ? nullptr : &outCount);
    const uint32_t consumed = c.nullInputCount ? 0 : inCount;
    const uint32_t produced = c.nullOutputCount ? 0 : outCount;
    TRACE("ProcessBuffer(mode %d, input %s, offered %s%u, output %s, capacity %s%u) -> %d, %u in, %u out\n", c.mode,
          c.nullInput ? "null" : "set", c.nullInputCount ? "null/" : "", c.offered, c.nullOutput ? "null" : "set",
          c.nullOutputCount ? "null/" : "", c.capacity, r, consumed, produced);
    const uint32_t offered = c.nullInputCount ? 0 : c.offered;
    const uint32_t capacity = c.nullOutputCount ? 0 : c.capacity;

    FUZZ_CHECK(consumed <= offered, "consumed %u of %u offered", consumed, offered);
    FUZZ_CHECK(produced <= capacity, "produced %u into a capacity of %u (tail %d)", produced, capacity, tailBefore);
    if (!tailBefore) FUZZ_CHECK(produced <= consumed, "produced %u from %u consumed", produced, consumed);
    if (r < 0 || !openBefore || !Supported()) {
      FUZZ_CHECK(consumed == 0 && produced == 0, "a refused call reported %u in, %u out", consumed, produced);
    }
    // Nothing past the produced frames may change: not the rest of the
    // capacity, and above all not the guard bytes after it.
    const size_t written = c.nullOutput ? 0 : static_cast<size_t>(produced) * frameBytes;
    const size_t changed = FirstChanged(output.data() + std::min(written, output.size()),
                                        output.size() - std::min(written, output.size()));
    FUZZ_CHECK(changed == kUnchanged, "byte %zu written; produced %u frames of %zu bytes, capacity %u",
               written + changed, produced, frameBytes, c.capacity);
    if (format_.bitsPerSample == 32 && inputFinite_ && !c.nullOutput) {
      for (size_t i = 0; i < static_cast<size_t>(produced) * format_.channels; ++i) {
        float v;
        std::memcpy(&v, output.data() + 4 * i, sizeof v);
        FUZZ_CHECK(std::isfinite(v) && std::fabs(v) <= 1.0f, "output sample %zu is %g at %u Hz", i,
                   static_cast<double>(v), format_.samplesPerSec);
      }
    }
    const float peaks[2] = {engine_.PeakLeft(), engine_.PeakRight()};
    for (float p : peaks) FUZZ_CHECK(!(p < 0.0f), "negative peak %g", static_cast<double>(p));
    *consumedOut = consumed;
    *producedOut = produced;
    return r;
  }

  int32_t ReadMode() {
    const uint8_t m = in_.U8();
    return m < 3 ? static_cast<int32_t>(m) : m == 3 ? static_cast<int32_t>(in_.U32()) : ModeContinue;
  }

  // A media sample: offered to the engine once, or fed through it the way the
  // filter's Receive does, advancing by the consumed count until it is used up.
  void DoReceive() {
    Call c;
    c.mode = ReadMode();
    ReadPointerFlags(c);
    c.offered = std::min<uint32_t>(in_.U16() % (kMaxFrames + 1), framesLeft_);
    framesLeft_ -= c.offered;
    const uint8_t capacity = in_.U8();
    switch (capacity) {
      case 0:
        c.capacity = c.offered;
        break;
      case 1:
        c.capacity = c.offered / 2;
        break;
      case 2:
        c.capacity = 0;
        break;
      case 3:
        c.capacity = c.offered + 1;
        break;
      default:
        c.capacity = in_.U16() % (kMaxFrames + 1);
        break;
    }
    std::vector<uint8_t> data(static_cast<size_t>(c.offered) * FrameBytes());
    FillInput(data, c.offered);
    const bool feed = in_.U8() & 1u;

    uint32_t done = 0;
    int32_t idle = 0;
    for (int32_t call = 0; call < (feed ? kMaxReceiveCalls : 1); ++call) {
      // Each call gets a fresh output area of the chosen capacity.
      Call now = c;
      now.offered = c.offered - done;
      // The input buffer ends exactly at the offered frames, so a read past
      // them is caught by the address sanitizer.
      std::vector<uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(done * FrameBytes()), data.end());
      const bool canProgress = engine_.IsOpen() && Supported() && !engine_.TailActive() && !now.nullInput &&
                               !now.nullInputCount && !now.nullOutput && !now.nullOutputCount && now.offered > 0 &&
                               now.capacity > 0;
      uint32_t consumed = 0, produced = 0;
      const Result r = Invoke(now, rest.empty() ? nullptr : rest.data(), &consumed, &produced);
      if (r < 0) break;
      done += consumed;
      if (done >= c.offered) break;
      idle = consumed == 0 ? idle + 1 : 0;
      // Only the call that ends an empty latency discard may take nothing.
      if (canProgress)
        FUZZ_CHECK(idle < 2, "no progress in two calls: %u of %u frames left", c.offered - done, c.offered);
      c.mode = ModeContinue;
    }
  }

  // End of stream: arm the tail and drain it like the filter's EndOfStream,
  // which calls until the engine reports the tail finished.
  void DoTail() {
    Call c;
    c.mode = in_.U8() < 240 ? ModeTail : ReadMode();
    ReadPointerFlags(c);
    c.capacity = in_.U16() % (kMaxFrames + 1);
    if (in_.U8() & 1u) engine_.BeginTail();
    const bool mustFinish = engine_.IsOpen() && Supported() && engine_.TailActive() && !c.nullOutput &&
                            !c.nullOutputCount && c.capacity > 0;
    // The tail still to come (1024 frames, or the chain's delay where that
    // is longer) bounds the calls; a discard still pending counts against it.
    const uint32_t left = engine_.TailFrames();
    const int32_t bound = mustFinish ? static_cast<int32_t>((left + c.capacity - 1) / c.capacity) + 3 : 4;
    bool finished = false;
    for (int32_t call = 0; call < bound && !finished; ++call) {
      uint32_t consumed = 0, produced = 0;
      const Result r = Invoke(c, nullptr, &consumed, &produced);
      framesLeft_ -= std::min(produced, framesLeft_);
      finished = r == kTailDone;
      if (r < 0) break;
    }
    if (mustFinish) FUZZ_CHECK(finished, "the tail did not finish in %d calls of %u frames", bound, c.capacity);
  }

  void CheckReadback() {
    ParamBlock block;
    engine_.GetParams(&block);
    for (int32_t i = 0; i < kParamCount; ++i) {
      const float v = block[i];
      FUZZ_CHECK(v >= 0.0f && v <= 1.0f, "field %d holds %g", i, static_cast<double>(v));
      float level = -1.0f;
      engine_.GetLevel(i, &level);
      FUZZ_CHECK(level == v, "getter of field %d disagrees", i);
    }
    const float levels[2] = {Engine::MeterLevel(engine_.PeakLeft()), Engine::MeterLevel(engine_.PeakRight())};
    for (float l : levels) FUZZ_CHECK(!(l < 0.0f), "meter level %g", static_cast<double>(l));
  }

  FuzzInput& in_;
  WaveFormat format_;
  Engine engine_;
  bool inputFinite_ = true;
  int32_t opens_ = 0;
  uint32_t framesLeft_ = kFrameBudget;
};

}  // namespace
}  // namespace fuzz
}  // namespace veltrane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veltrane::fuzz::FuzzInput in(data, size);
  veltrane::fuzz::Harness harness(in);
  harness.Run();
  return 0;
}
