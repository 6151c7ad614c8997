#pragma once
// PresetText: the settings as a text file people read and edit, one
// "NAME = VALUE UNIT" line per parameter ("bass = 60 %", "eqLow = +5 dB",
// "eqOn = off"). '#' starts a comment, blank lines are ignored, the lines may
// come in any order. A preset is complete the way a settings record is:
// loading starts from the "(Default)" values and applies the lines, so the
// writer lists only the parameters that differ from their defaults, each in
// the fewest digits that read back as the same float. A preset and a record
// saved from the same settings therefore load to the same 84 bytes (a switch
// is written as on or off, so one holding a value other than 0 or 1, which
// only a whole-record write can leave, loads as exactly 1).
//
// Parsing is where text from outside becomes parameters: any byte sequence is
// either a block or a refusal naming the line, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"

namespace veltrane {

class PresetText {
 public:
  // The largest preset read; a longer file is something else.
  static constexpr size_t kMaxBytes = 64 * 1024;

  struct Message {
    int32_t line = 0;  // 1-based
    std::string text;  // starts with "<name>:<line>: "
  };

  // Whether `bytes` are text at all (no NUL or other control bytes than tab,
  // CR and LF), which tells a preset from a binary settings record.
  static bool LooksLikeText(const uint8_t* bytes, size_t length);

  // Parses `text` (named `name` in messages). On success writes the block
  // and the warnings for clamped values; on failure leaves `out` alone and
  // sets `error`.
  static bool Parse(const std::string& text, const std::string& name, ParamBlock* out, std::vector<Message>* warnings,
                    Message* error);

  // The preset for `params`: `header` lines as comments first, then the
  // parameters that differ from their defaults.
  static std::string Format(const ParamBlock& params, const std::vector<std::string>& header);
};

}  // namespace veltrane
