// Fuzz target: the text preset reader and writer. A preset is text from
// outside, handed to the tool as a settings file, so beyond "no crash and no
// read past the data" the reader and writer must keep their word:
//   - a refused text names a line inside the text and leaves the caller's
//     block untouched; an accepted one yields 21 values in 0..1;
//   - whatever block a text gave, writing it and reading it back gives the
//     same 84 bytes;
//   - any block at all (the input's bytes as floats, clamped as every write
//     clamps) survives the trip through text bit for bit, switches as 0 or 1.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"
#include "engine/PresetText.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"

namespace {

using veltrane::kParamCount;
using veltrane::ParamBlock;
using veltrane::PresetText;

constexpr float kUntouched = 123.0f;
constexpr uint8_t kBlockMode = 0xB1;  // first byte: the rest is a block, not text

bool SameBytes(const ParamBlock& a, const ParamBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

ParamBlock ReadBack(const ParamBlock& block) {
  const std::string text = PresetText::Format(block, {"header"});
  ParamBlock again;
  std::vector<PresetText::Message> warnings;
  PresetText::Message error;
  FUZZ_CHECK(PresetText::Parse(text, "written", &again, &warnings, &error), "own preset refused: %s\n%s",
             error.text.c_str(), text.c_str());
  FUZZ_CHECK(warnings.empty(), "own preset warns: %s", warnings[0].text.c_str());
  return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == kBlockMode) {
    veltrane::fuzz::FuzzInput in(data + 1, size - 1);
    ParamBlock block;
    for (int32_t i = 0; i < kParamCount; ++i) block[i] = veltrane::ClampParam(in.Float());
    ParamBlock expected = block;
    for (int32_t i = 0; i < kParamCount; ++i) {
      if (veltrane::kParamUnits[i].unit == veltrane::ParamUnit::Switch) expected[i] = block[i] != 0.0f ? 1.0f : 0.0f;
    }
    FUZZ_CHECK(SameBytes(ReadBack(block), expected), "a block does not survive the trip through text");
    return 0;
  }

  // A copy of exactly `size` bytes, so any read past the data is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t lines = 1;
  for (char c : text) lines += c == '\n';

  ParamBlock block;
  for (float& v : block.values) v = kUntouched;
  std::vector<PresetText::Message> warnings;
  PresetText::Message error;
  const bool ok = PresetText::Parse(text, "fuzz", &block, &warnings, &error);
  if (!ok) {
    FUZZ_CHECK(error.line >= 1 && error.line <= lines, "error on line %d of %d", error.line, lines);
    FUZZ_CHECK(error.text.rfind("fuzz:" + std::to_string(error.line) + ": ", 0) == 0, "message '%s'",
               error.text.c_str());
    for (int32_t i = 0; i < kParamCount; ++i) FUZZ_CHECK(block[i] == kUntouched, "refused text wrote field %d", i);
    return 0;
  }
  for (const PresetText::Message& w : warnings) {
    FUZZ_CHECK(w.line >= 1 && w.line <= lines, "warning on line %d of %d", w.line, lines);
  }
  for (int32_t i = 0; i < kParamCount; ++i) {
    FUZZ_CHECK(block[i] >= 0.0f && block[i] <= 1.0f, "field %d read as %g", i, static_cast<double>(block[i]));
  }
  FUZZ_CHECK(SameBytes(ReadBack(block), block), "a read preset does not survive writing");
  return 0;
}
