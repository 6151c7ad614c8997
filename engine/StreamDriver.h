#pragma once
// StreamDriver: runs a stream through Engine::ProcessBuffer the way every host
// needs it run, so the filter, the command-line tool and the tests' reference
// stream share one copy of the protocol: the priming open, the passes that
// feed a run of input frames (the first in the caller's mode, the rest
// continuing; a pass may consume frames without producing any while the
// start-up compensation is discarded), the guard against passes that take and
// give nothing, and the end-of-stream tail, re-armed when the host wants more
// of it than one arming gives. The host's own bookkeeping stays behind a
// StreamSink. Owns nothing; allocates nothing.
#include <cstdint>

#include "engine/Engine.h"
#include "engine/StreamSink.h"

namespace veltrane {

class StreamDriver {
 public:
  // inputFrameBytes: the input format's block alignment. A pass that
  // consumes and produces nothing is normal once in a row (the pass that
  // ends a zero-frame discard, the one that ends a tail); idlePassesAllowed
  // says how many in a row the host tolerates before it stops, since the
  // next would find the engine in the same state and repeat forever.
  StreamDriver(Engine& engine, uint32_t inputFrameBytes, int32_t idlePassesAllowed = 1)
      : engine_(engine), inputFrameBytes_(inputFrameBytes), idlePassesAllowed_(idlePassesAllowed) {}

  // Open, Close, Open: the first open applies the settings, so the
  // compensation the second one arms follows the groups that are on.
  static Result OpenPrimed(Engine& engine, const WaveFormat* input, const WaveFormat* output);

  // Feeds the whole frames of `frames` (a trailing partial frame can never be
  // consumed) through as many passes as it takes, each pass's output handed
  // to the sink. The first pass runs even with no frames, so a
  // discontinuity still applies the settings. *stalled (if given) says
  // whether the passes stopped making progress before the input was used up.
  Result Feed(int32_t mode, const uint8_t* input, uint32_t frames, StreamSink& sink, bool* stalled = nullptr);

  // The end-of-stream tail: arms it and runs tail passes into the sink until
  // the engine reports it done. Every pass's output goes to the sink, the
  // last one's only if it has frames.
  Result Tail(StreamSink& sink);
  // The tail until `frames` frames have come out, re-arming it whenever the
  // engine has finished one; no pass asks for more than is still owed.
  Result Tail(StreamSink& sink, uint64_t frames, bool* stalled = nullptr);

 private:
  // One engine call, into the sink's output or its blocks.
  Result Pass(StreamSink& sink, int32_t mode, const uint8_t* input, uint32_t* consumed, uint8_t* output,
              uint32_t* produced);
  // Counts a pass; true once more passes in a row took and gave nothing than
  // the host tolerates.
  bool Stalled(uint32_t consumed, uint32_t produced) {
    idlePasses_ = consumed == 0 && produced == 0 ? idlePasses_ + 1 : 0;
    return idlePasses_ > idlePassesAllowed_;
  }

  Engine& engine_;
  uint32_t inputFrameBytes_;
  int32_t idlePassesAllowed_;
  int32_t idlePasses_ = 0;
};

}  // namespace veltrane
