// Fuzz target: the settings record parser on arbitrary bytes. The parser is
// where a host's stream or a file handed to the tool becomes parameters, so
// beyond "no crash and no read past the data" it must keep its word:
//   - it accepts exactly the 104-byte records whose size field and id match,
//     and the header check alone agrees with it;
//   - an accepted record yields 21 values in 0..1, each the clamped value of
//     the stored float, and writing them back gives a record that parses to
//     the same block;
//   - a refused record leaves the caller's block untouched.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ParamRecord.h"
#include "fuzz/FuzzCheck.h"

namespace {

constexpr float kUntouched = 123.0f;

bool HeaderMatches(const uint8_t* data, size_t size) {
  using veltrane::ParamRecord;
  if (size < ParamRecord::kHeaderSize) return false;
  uint8_t expected[ParamRecord::kSize];
  ParamRecord::Serialise(veltrane::ParamBlock{}, expected);
  return std::memcmp(data, expected, ParamRecord::kHeaderSize) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using veltrane::ParamBlock;
  using veltrane::ParamRecord;
  using veltrane::ParamRecordStatus;

  // A copy of exactly `size` bytes, so any read past the data is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();

  ParamBlock block;
  for (float& v : block.values) v = kUntouched;
  const ParamRecordStatus status = ParamRecord::Parse(p, size, &block);
  const ParamRecordStatus header = ParamRecord::CheckHeader(p, size);
  FUZZ_CHECK(ParamRecord::Parse(p, size, nullptr) == status, "parsing without a block changes the verdict");
  FUZZ_CHECK(ParamRecord::Describe(status) != nullptr, "status %d has no description", static_cast<int>(status));

  const bool valid = size == ParamRecord::kSize && HeaderMatches(p, size);
  FUZZ_CHECK((status == ParamRecordStatus::Ok) == valid, "status %d for %zu bytes (header match %d)",
             static_cast<int>(status), size, HeaderMatches(p, size));
  FUZZ_CHECK((header == ParamRecordStatus::Ok) == HeaderMatches(p, size), "header check %d disagrees",
             static_cast<int>(header));

  if (status != ParamRecordStatus::Ok) {
    for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
      FUZZ_CHECK(block[i] == kUntouched, "a refused record wrote field %d", i);
    }
    return 0;
  }

  for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
    float stored;
    std::memcpy(&stored, p + ParamRecord::kParamsOffset + 4 * static_cast<size_t>(i), sizeof stored);
    const float v = block[i];
    FUZZ_CHECK(v >= 0.0f && v <= 1.0f, "field %d parsed as %g", i, static_cast<double>(v));
    FUZZ_CHECK(v == veltrane::ClampParam(stored), "field %d: %g from stored %g", i, static_cast<double>(v),
               static_cast<double>(stored));
  }

  uint8_t again[ParamRecord::kSize];
  ParamRecord::Serialise(block, again);
  FUZZ_CHECK(std::memcmp(again, p, ParamRecord::kHeaderSize) == 0, "the written header differs from the read one");
  ParamBlock reread;
  FUZZ_CHECK(ParamRecord::Parse(again, sizeof again, &reread) == ParamRecordStatus::Ok, "own record refused");
  for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
    uint32_t a, b;
    std::memcpy(&a, &block.values[i], sizeof a);
    std::memcpy(&b, &reread.values[i], sizeof b);
    FUZZ_CHECK(a == b, "field %d does not survive a round trip", i);
  }
  return 0;
}
