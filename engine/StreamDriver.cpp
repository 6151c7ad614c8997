/*
 * Runs the engine pass by pass: each loop asks the sink for room, makes one engine call and
 * reports the frames produced through Take. Room has to come first, because Take refers to the
 * buffer it gave. Feed and the frame-counted Tail share idlePasses_ and reset it on entry, so idle
 * passes never carry over between calls.
 */
#include "engine/StreamDriver.h"

namespace veltrane {

Result StreamDriver::OpenPrimed(Engine& engine, const WaveFormat* input, const WaveFormat* output) {
  Result result = engine.Open(input, output);
  // Close also runs after a failed first open, whose result is then returned without a second try.
  engine.Close();
  if (result >= 0) result = engine.Open(input, output);
  return result;
}

Result StreamDriver::Pass(StreamSink& sink, int32_t mode, const uint8_t* input, uint32_t* consumed, uint8_t* output,
                          uint32_t* produced) {
  BlockSink* blocks = sink.Blocks();
  if (blocks != nullptr) return engine_.ProcessBufferTo(mode, input, consumed, produced, *blocks);
  return engine_.ProcessBuffer(mode, input, consumed, output, produced);
}

Result StreamDriver::Feed(int32_t mode, const uint8_t* input, uint32_t frames, StreamSink& sink, bool* stalled) {
  if (stalled != nullptr) *stalled = false;
  idlePasses_ = 0;
  uint32_t done = 0;
  Result result = kOk;
  for (bool firstPass = true; firstPass || done < frames; firstPass = false) {
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    result = sink.Room(&output, &produced);
    if (result < 0) return result;
    uint32_t consumed = frames - done;
    // Both factors are 32-bit, so the product is widened first; at 8 bytes a frame it would
    // otherwise wrap at 536,870,912 frames.
    result = Pass(sink, mode, input + static_cast<uint64_t>(done) * inputFrameBytes_, &consumed, output, &produced);
    if (result < 0) return result;
    mode = ModeContinue;
    if (produced > 0) {
      const Result taken = sink.Take(produced);
      if (taken < 0) return taken;
    }
    done += consumed;
    // With the default allowance of 1, one idle pass is let through and a second in a row stops
    // the loop. The result is still non-negative then, so only *stalled tells the caller.
    if (done < frames && Stalled(consumed, produced)) {
      if (stalled != nullptr) *stalled = true;
      break;
    }
  }
  return result;
}

Result StreamDriver::Tail(StreamSink& sink) {
  engine_.BeginTail();
  for (;;) {
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    Result result = sink.Room(&output, &produced);
    if (result < 0) return result;
    result = Pass(sink, ModeTail, nullptr, nullptr, output, &produced);
    if (result == kTailDone || result < 0) {
      if (produced > 0) {
        const Result taken = sink.Take(produced);
        if (taken < 0) return taken;
      }
      return result;
    }
    result = sink.Take(produced);
    if (result < 0) return result;
  }
}

Result StreamDriver::Tail(StreamSink& sink, uint64_t frames, bool* stalled) {
  if (stalled != nullptr) *stalled = false;
  idlePasses_ = 0;
  for (uint64_t done = 0; done < frames;) {
    if (!engine_.TailActive()) engine_.BeginTail();
    uint8_t* output = nullptr;
    uint32_t room = 0;
    Result result = sink.Room(&output, &room);
    if (result < 0) return result;
    const uint64_t owed = frames - done;
    // With 1000 frames owed and room for 400, the passes ask for 400, 400 and 200. The cast loses
    // nothing, as owed is below a 32-bit value there.
    uint32_t produced = owed < room ? static_cast<uint32_t>(owed) : room;
    result = Pass(sink, ModeTail, nullptr, nullptr, output, &produced);
    if (result < 0) return result;
    if (result == kTailDone) produced = 0;
    result = sink.Take(produced);
    if (result < 0) return result;
    done += produced;
    if (Stalled(0, produced)) {
      if (stalled != nullptr) *stalled = true;
      break;
    }
  }
  return kOk;
}

}  // namespace veltrane
