/*
 * These tests drive the text form of a preset in both directions: parsing text into a ParamBlock,
 * formatting a block as text, and telling text from a binary record by its bytes. Parse reports
 * through its return value, a list of warnings and one error, and the tests check the line numbers
 * in both kinds of message as well as the resulting values. Blocks are compared byte for byte, so
 * a parsed value must be the very same float as the expected one. The round trip compares the text
 * path with ParamRecord, which ties the two storage forms together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "engine/ParamRecord.h"
#include "engine/PresetText.h"

namespace veltrane {
namespace {

// Stricter than comparing floats: 0.0 and -0.0 count as different here, while two NaNs with the
// same bits count as equal.
bool SameBytes(const ParamBlock& a, const ParamBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PresetText, ReadsCommentsBlankLinesAndAnyOrder) {
  const std::string text =
      "\xEF\xBB\xBF# a hand-written preset\r\n"
      "\n"
      "   volumeLeft = -3 dB   # a little quieter\r\n"
      "eqOn=off\n"
      "\t\n"
      "bass = 60%\n"
      "eqLow = +5dB\n"
      "reserved20 = 0.125\n"
      "limit = 0.3";  // no final newline, a plain normalised value
  ParamBlock block;
  std::vector<PresetText::Message> warnings;
  PresetText::Message error;
  ASSERT_TRUE(PresetText::Parse(text, "p.txt", &block, &warnings, &error)) << error.text;
  EXPECT_TRUE(warnings.empty());
  ParamBlock expected = ParamBlock::Defaults();
  // Volume spans -20 to +20 dB over 0..1, so -3 dB becomes (-0.15 + 1) / 2 = 0.425. The expression
  // is kept in float so that it rounds to the same bits as the parser's result.
  expected[kVolumeLeft] = (-3.0f / 20.0f + 1.0f) / 2.0f;
  expected[kEqOn] = 0.0f;
  expected[kBass] = 0.6f;
  // The EQ range is half as wide as the volume range: (5 + 10) / 20 = 0.75.
  expected[kEqLow] = 0.75f;
  expected[kReserved20] = 0.125f;
  expected[kLimit] = 0.3f;
  EXPECT_TRUE(SameBytes(block, expected));

  // An empty preset is the defaults; clamped values warn with their line.
  ASSERT_TRUE(PresetText::Parse("# nothing\n", "p.txt", &block, &warnings, &error));
  EXPECT_TRUE(SameBytes(block, ParamBlock::Defaults()));
  ASSERT_TRUE(PresetText::Parse("bass = 10 %\n\nexcite = 120 %\n", "p.txt", &block, &warnings, &error));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].line, 3);
  EXPECT_EQ(warnings[0].text, "p.txt:3: excite: 120 % is outside 0..100 %; clamped to 100 %");
  EXPECT_EQ(block[kExcite], 1.0f);
}

TEST(PresetText, RefusalsNameTheLine) {
  struct Case {
    const char* text;
    int32_t line;
    const char* message;
  } cases[] = {
      {"bass = 10 %\n# ok\nbas = 1\n", 3, "p.txt:3: unknown parameter 'bas'; valid names: bass, excite,"},
      {"\n\nbass 10 %\n", 3, "p.txt:3: expected NAME = VALUE, got 'bass 10 %'"},
      {"bass = 3 dB\n", 1, "p.txt:1: bass: dB does not fit bass; it takes a percentage"},
      {"eqOn = maybe\n", 1, "p.txt:1: eqOn: bad value 'maybe' (expected on, off, 1 or 0)"},
      {"bass = \n", 1, "p.txt:1: bass: bad value ''"},
      {"bass = 10 %\nexcite = 5 %\nbass = 20 %\n", 3, "p.txt:3: bass is already set on line 1"},
  };
  for (const Case& c : cases) {
    ParamBlock block = ParamBlock::Defaults();
    // A marker value that no case sets. The first and last cases hold a valid "bass = 10 %" before
    // the line that fails, so a parser writing straight into the caller's block would leave 0.1
    // here.
    block[kBass] = 0.875f;
    std::vector<PresetText::Message> warnings;
    PresetText::Message error;
    EXPECT_FALSE(PresetText::Parse(c.text, "p.txt", &block, &warnings, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It lets the list of valid names run on without being spelled out here.
    EXPECT_EQ(error.text.rfind(c.message, 0), 0u) << c.text << " gave: " << error.text;
    EXPECT_EQ(block[kBass], 0.875f) << "a refused preset changes nothing";
  }
}

TEST(PresetText, WritesOnlyWhatDiffersAndLoadsToTheSameBytesAsTheRecord) {
  ParamBlock params = ParamBlock::Defaults();
  params[kBass] = 0.6f;
  params[kEqLow] = 0.75f;
  params[kLimit] = 0.3f;
  params[kVolumeLeft] = (-3.0f / 20.0f + 1.0f) / 2.0f;
  params[kEqOn] = 0.0f;
  params[kReserved28] = 0.1f;
  params[kReverbMix] = 0.123456791f;  // needs all the digits it has
  // The output order is the formatter's own, not the order of the assignments above: eqOn is set
  // before reserved28 but printed after limit. Each value gets its field's unit, so limit 0.3 is
  // written as 6 dB, and reverbMix needs eight digits to read back as the same float.
  const std::string text = PresetText::Format(params, {"header one", "header two"});
  EXPECT_EQ(text,
            "# header one\n"
            "# header two\n"
            "bass            = 60 %\n"
            "eqLow           = +5 dB\n"
            "reserved28      = 0.1  # kept from an old record; no effect\n"
            "reverbMix       = 12.345679 %\n"
            "limit           = 6 dB\n"
            "eqOn            = off\n"
            "volumeLeft      = -3 dB\n");
  ParamBlock fromText;
  std::vector<PresetText::Message> warnings;
  PresetText::Message error;
  ASSERT_TRUE(PresetText::Parse(text, "p", &fromText, &warnings, &error)) << error.text;
  uint8_t record[ParamRecord::kSize];
  ParamRecord::Serialise(params, record);
  ParamBlock fromRecord;
  ASSERT_EQ(ParamRecord::Parse(record, sizeof record, &fromRecord), ParamRecordStatus::Ok);
  // Both blocks come from the same params, one through text and one through the record, so any
  // digit lost in formatting shows up as a differing byte.
  EXPECT_TRUE(SameBytes(fromText, fromRecord));
  EXPECT_EQ(PresetText::Format(ParamBlock::Defaults(), {}), "");
}

TEST(PresetText, TextIsToldFromARecordByContent) {
  uint8_t record[ParamRecord::kSize];
  ParamRecord::Serialise(ParamBlock::Defaults(), record);
  EXPECT_FALSE(PresetText::LooksLikeText(record, sizeof record));
  const std::string text = "# x\r\n\tbass = 60 %\n";
  EXPECT_TRUE(PresetText::LooksLikeText(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // One escape byte among letters is enough to refuse the buffer, whereas the tab, carriage return
  // and line feed above are accepted.
  const uint8_t control[] = {'b', 'a', 0x1B, '\n'};
  EXPECT_FALSE(PresetText::LooksLikeText(control, sizeof control));
  const std::string utf8 = "# Größe\n";
  EXPECT_TRUE(PresetText::LooksLikeText(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
}

}  // namespace
}  // namespace veltrane
