/*
 * Pins the 104-byte binary record that carries a ParamBlock: a 20-byte header of size word and
 * interface id, then 21 little-endian floats. Serialise writes a record and Parse reads it,
 * checking length, size and id before it touches the output and clamping each value on the way in.
 * CheckHeader applies the header checks alone, and WriteId and ReadId convert the id. The expected
 * bytes are spelled out by hand, so an error made alike in writing and reading still shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/ParamRecord.h"

namespace veltrane {
namespace {

// The header as it must appear on disk and in a host's stream: 104 as a
// little-endian word, then {7EBC636E-E1E1-4CEF-B3A3-2CA8C7B0B930} in the
// platform GUID layout (three little-endian words, then eight bytes in order).
const uint8_t kExpectedHeader[ParamRecord::kHeaderSize] = {0x68, 0x00, 0x00, 0x00, 0x6E, 0x63, 0xBC, 0x7E, 0xE1, 0xE1,
                                                           0xEF, 0x4C, 0xB3, 0xA3, 0x2C, 0xA8, 0xC7, 0xB0, 0xB9, 0x30};

// Gives each field its own value, from 129/4096 up to 2689/4096, so a swapped or shifted field
// shows. All are exact in a float and inside 0..1, so the clamp in Parse leaves them alone.
ParamBlock DistinctBlock() {
  ParamBlock b;
  for (int32_t i = 0; i < kParamCount; ++i) b[i] = static_cast<float>(i + 1) / 32.0f + 1.0f / 4096.0f;
  return b;
}

std::vector<uint8_t> RecordOf(const ParamBlock& b) {
  std::vector<uint8_t> bytes(ParamRecord::kSize);
  ParamRecord::Serialise(b, bytes.data());
  return bytes;
}

// Writes straight into the record, low byte first on any host, so a test can plant values that a
// load has to clamp.
void PutFloat(std::vector<uint8_t>& record, int32_t field, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int32_t i = 0; i < 4; ++i)
    record[ParamRecord::kParamsOffset + 4 * field + i] = static_cast<uint8_t>(bits >> (8 * i));
}

TEST(ParamRecord, ExactByteLayout) {
  // A block constructed this way is all zero, unlike Defaults(), so the 18 fields not set here are
  // expected as zero bytes.
  ParamBlock b;
  b[kBass] = 0.25f;        // 0x3E800000
  b[kReserved16] = 0.5f;   // 0x3F000000
  b[kVolumeRight] = 1.0f;  // 0x3F800000
  const std::vector<uint8_t> r = RecordOf(b);
  ASSERT_EQ(r.size(), 104u);
  EXPECT_EQ(std::memcmp(r.data(), kExpectedHeader, sizeof kExpectedHeader), 0);
  std::vector<uint8_t> params(r.begin() + 20, r.end());
  std::vector<uint8_t> expected(84, 0);
  const uint8_t quarter[4] = {0x00, 0x00, 0x80, 0x3E};
  const uint8_t half[4] = {0x00, 0x00, 0x00, 0x3F};
  const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
  std::memcpy(&expected[4 * kBass], quarter, 4);
  std::memcpy(&expected[4 * kReserved16], half, 4);
  std::memcpy(&expected[4 * kVolumeRight], one, 4);
  EXPECT_EQ(params, expected);
}

TEST(ParamRecord, RoundTripKeepsEveryFieldExactly) {
  const ParamBlock in = DistinctBlock();
  ParamBlock out;
  // The temporary vector lives until the end of this full expression, which is long enough for
  // Parse to read it.
  ASSERT_EQ(ParamRecord::Parse(RecordOf(in).data(), ParamRecord::kSize, &out), ParamRecordStatus::Ok);
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(out[i], in[i]) << kParamInfo[i].name;
}

TEST(ParamRecord, RefusedRecordsLeaveTheBlockUntouched) {
  const std::vector<uint8_t> good = RecordOf(DistinctBlock());
  struct Case {
    const char* what;
    // The size word is little-endian, so a 1 in byte 3 makes it 0x01000068; the high bytes must be
    // checked too.
    size_t byte;  // byte to change, or kSize for none
    uint8_t value;
    size_t length;
    ParamRecordStatus expected;
  } cases[] = {
      {"size field 100", 0, 100, 104, ParamRecordStatus::WrongSize},
      {"size field high byte", 3, 1, 104, ParamRecordStatus::WrongSize},
      {"id first word", 4, 0x6F, 104, ParamRecordStatus::WrongId},
      {"id second word", 9, 0xE0, 104, ParamRecordStatus::WrongId},
      {"id third word", 10, 0xEE, 104, ParamRecordStatus::WrongId},
      {"id last byte", 19, 0x31, 104, ParamRecordStatus::WrongId},
      {"one byte short", 104, 0, 103, ParamRecordStatus::WrongLength},
      {"header only", 104, 0, 20, ParamRecordStatus::WrongLength},
      {"shorter than a header", 104, 0, 19, ParamRecordStatus::WrongLength},
      {"empty", 104, 0, 0, ParamRecordStatus::WrongLength},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // Index 104 lies past the end and leaves the bytes as they are, for the rows that test length
    // alone.
    if (c.byte < bytes.size()) bytes[c.byte] = c.value;
    // An exactly sized heap copy, so reading past `length` is caught by the sanitizer build.
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.length));
    // No field of the defaults equals its counterpart in DistinctBlock, so even a partial copy
    // would be noticed.
    ParamBlock out = ParamBlock::Defaults();
    // An empty input is passed as null, so the length has to be refused before any byte is read.
    EXPECT_EQ(ParamRecord::Parse(exact.empty() ? nullptr : exact.data(), exact.size(), &out), c.expected) << c.what;
    for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(out[i], ParamBlock::Defaults()[i]) << c.what;
  }
  // A record followed by more data is not one record either.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // The output is null here: the length check must come before any write to it.
  EXPECT_EQ(ParamRecord::Parse(longer.data(), longer.size(), nullptr), ParamRecordStatus::WrongLength);
}

TEST(ParamRecord, HeaderCheckAloneAcceptsAValidHeader) {
  EXPECT_EQ(ParamRecord::CheckHeader(kExpectedHeader, sizeof kExpectedHeader), ParamRecordStatus::Ok);
  uint8_t otherId[ParamRecord::kHeaderSize];
  std::memcpy(otherId, kExpectedHeader, sizeof otherId);
  // Flips the top bit of the first of the id's eight trailing bytes, 0xB3 to 0x33.
  otherId[12] ^= 0x80u;
  EXPECT_EQ(ParamRecord::CheckHeader(otherId, sizeof otherId), ParamRecordStatus::WrongId);
}

TEST(ParamRecord, StoredValuesAreClampedLikeALoad) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // All these values sit in one record, and Parse still returns Ok: a bad value is clamped, not a
  // reason to refuse. Switches are not rounded to 0 or 1 on load, so link keeps 0.5.
  struct Case {
    int32_t field;
    float stored, loaded;
  } cases[] = {{kBass, 1.7f, 1.0f},  {kBypass, -3.0f, 0.0f},     {kEqLow, nan, 0.0f},     {kVolumeLeft, inf, 1.0f},
               {kLimit, -inf, 0.0f}, {kReserved32, -0.0f, 0.0f}, {kStereo, 0.75f, 0.75f}, {kLink, 0.5f, 0.5f}};
  std::vector<uint8_t> record = RecordOf(ParamBlock::Defaults());
  for (const Case& c : cases) PutFloat(record, c.field, c.stored);
  ParamBlock out;
  ASSERT_EQ(ParamRecord::Parse(record.data(), record.size(), &out), ParamRecordStatus::Ok);
  for (const Case& c : cases) EXPECT_EQ(out[c.field], c.loaded) << kParamInfo[c.field].name;
  // Every value of an arbitrary payload lands inside 0..1.
  for (uint32_t seed = 1; seed < 64; ++seed) {
    // The multiplier is odd, so a non-zero seed never gives zero, a state in which the shifts
    // below would stay stuck.
    uint32_t x = seed * 2654435761u;
    // Only the parameters are overwritten; the header stays valid, so Parse must accept every
    // payload.
    for (size_t i = ParamRecord::kParamsOffset; i < record.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      record[i] = static_cast<uint8_t>(x);
    }
    ASSERT_EQ(ParamRecord::Parse(record.data(), record.size(), &out), ParamRecordStatus::Ok);
    for (int32_t i = 0; i < kParamCount; ++i) {
      // Both comparisons are false for NaN, so a NaN that got through would fail here as well.
      EXPECT_GE(out[i], 0.0f);
      EXPECT_LE(out[i], 1.0f);
    }
  }
}

TEST(ParamRecord, IdIsStoredInThePlatformLayout) {
  uint8_t bytes[16];
  ParamRecord::WriteId(kControlInterfaceId, bytes);
  EXPECT_EQ(std::memcmp(bytes, kExpectedHeader + 4, 16), 0);
  EXPECT_TRUE(ParamRecord::ReadId(bytes) == kControlInterfaceId);
  // The in-memory struct is the platform GUID image on a little-endian host.
  uint8_t image[16];
  std::memcpy(image, &kControlInterfaceId, sizeof image);
  EXPECT_EQ(std::memcmp(image, bytes, 16), 0);
}

}  // namespace
}  // namespace veltrane
