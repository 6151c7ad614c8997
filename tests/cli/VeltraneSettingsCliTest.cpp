// The tool's settings as people use them: values in their units on the
// command line, the listing, and the two kinds of settings file (the text
// preset and the 104-byte record), run through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliHarness.h"
#include "cli/CliMaterial.h"
#include "engine/ParamBlock.h"
#include "engine/ParamRecord.h"

namespace veltrane {
namespace test {
namespace {

// The parameters a settings record on disk holds.
ParamBlock RecordAt(const std::string& path) {
  const std::vector<uint8_t> bytes = CliHarness::ReadBytes(path);
  ParamBlock block;
  // EXPECT_EQ rather than ASSERT_EQ, because gtest's fatal assertions return without a value and
  // cannot be used in a function that returns a ParamBlock. A record that does not parse is
  // reported with its path, and the caller then goes on with whatever the block holds.
  EXPECT_EQ(ParamRecord::Parse(bytes.data(), bytes.size(), &block), ParamRecordStatus::Ok) << path;
  return block;
}

// A comparison of raw bytes, stricter than comparing floats with ==: 0.0f and -0.0f differ here,
// and so do two values one rounding step apart. Expected values therefore have to be worked out so
// that they round to the very float the tool stores.
bool SameBytes(const ParamBlock& a, const ParamBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each case changes one parameter and compares the whole block with the defaults plus that one
// change, so a setting that also disturbs another field fails too.
TEST(VeltraneSettings, ValuesInTheirUnitsStoreTheTableMapping) {
  CliHarness h;
  struct Case {
    const char* set;
    int32_t field;
    // The value normalised over the parameter's range. For eqLow, -10..+10 dB, +5 dB gives (5 +
    // 10) / 20 = 0.75; for limit, 0..20 dB, 6 dB gives 6 / 20 = 0.3; for volumeRight, -20..+20 dB,
    // -10 dB gives (-10 / 20 + 1) / 2 = 0.25.
    float stored;
    const char* warning;  // empty: none
  } cases[] = {
      {"bass=60%", kBass, 0.6f, ""},
      {"eqLow=+5dB", kEqLow, 0.75f, ""},
      {"eqHigh=-2.5dB", kEqHigh, (-2.5f + 10.0f) / 20.0f, ""},
      {"limit=6dB", kLimit, 0.3f, ""},
      {"volumeLeft=-3dB", kVolumeLeft, (-3.0f / 20.0f + 1.0f) / 2.0f, ""},
      {"volumeRight=-10dB", kVolumeRight, 0.25f, ""},
      {"reverbMix=0.25", kReverbMix, 0.25f, ""},  // the normalised value, as before
      {"eqOn=off", kEqOn, 0.0f, ""},
      {"reverbOn=0", kReverbOn, 0.0f, ""},
      {"bypass=1", kBypass, 1.0f, ""},
      {"stereoOn=on", kStereoOn, 1.0f, ""},
      {"reserved32=0.75", kReserved32, 0.75f, ""},  // hidden, still taken
      {"excite=250%", kExcite, 1.0f, "veltrane: warning: --set excite: 250 % is outside 0..100 %; clamped to 100 %\n"},
      {"limit=30dB", kLimit, 1.0f, "veltrane: warning: --set limit: 30 dB is outside 0..20 dB; clamped to 20 dB\n"},
      {"stereo=2", kStereo, 1.0f, "veltrane: warning: --set stereo: 2 is outside 0..1; clamped to 1"},
  };
  for (const Case& c : cases) {
    // The cases share this path, so each run replaces the record of the one before. The exit code
    // has to be asserted before the record is read, or a failed run would be judged by the
    // previous case's file.
    const std::string record = h.Path("r.vset");
    const ToolRun run = h.Run({"--set", c.set, "--save-settings", record});
    ASSERT_EQ(run.exitCode, 0) << c.set << ": " << run.err;
    ParamBlock expected = ParamBlock::Defaults();
    expected[c.field] = c.stored;
    EXPECT_TRUE(SameBytes(RecordAt(record), expected)) << c.set;
    if (*c.warning == '\0') {
      EXPECT_EQ(run.err, "") << c.set;
    } else {
      // rfind with position 0 can match only at the start, so this is a "starts with" test. That
      // is why the stereo case may leave off the end of its line; the newline count below then
      // rules out a second message.
      EXPECT_EQ(run.err.rfind(c.warning, 0), 0u) << c.set << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

TEST(VeltraneSettings, ListingAndHelpShowUnitsAndLeaveOutTheReservedFields) {
  CliHarness h;
  // A number without a unit is taken as the normalised value: limit=0.3 is 0.3 * 20 = 6 dB, which
  // the listing must show as "6 dB (0.3)". reserved16 is set so that a hidden field stays out of
  // the listing even when the user has given it a value.
  const ToolRun list = h.Run({"--set", "eqLow=+5dB", "--set", "limit=0.3", "--set", "reserved16=0.1", "--list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.rfind("name             what it does                         range        default  current "
                           "(normalised)\n",
                           0),
            0u)
      << list.out;
  // The newlines at both ends tie each text to a complete row, so a change in column widths, or
  // anything added after the normalised value, fails the search.
  for (const char* line : {
           "\neqLow            EQ band gain at 400 Hz               -10..+10 dB  0 dB     +5 dB (0.75)\n",
           "\nlimit            limiter loudness gain                0..20 dB     0 dB     6 dB (0.3)\n",
           "\nbass             bass exciter: added low harmonics    0..100 %     0 %      0 % (0)\n",
           "\nbypass           bypass the whole effect              on/off       off      off (0)\n",
           "\nvolumeLeft       output volume, left (or mono)        -20..+20 dB  0 dB     0 dB (0.5)\n",
       }) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
  }
  // One heading line and 17 parameter rows. A new visible parameter changes this count.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1 + 17) << list.out;
  EXPECT_EQ(list.out.find("reserved"), std::string::npos) << list.out;

  const ToolRun help = h.Run({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.find("reserved"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("bass=60%"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--save-preset"), std::string::npos) << help.out;
}

TEST(VeltraneSettings, TextPresetAndRecordFromTheSameSettingsLoadAlike) {
  CliHarness h;
  const std::string preset = h.Path("warm.txt");
  const std::string record = h.Path("warm.vset");
  // reverbMix has more digits than the other values, to test that the preset's text brings back
  // the same float bits. Its printed form is not checked below, only the bytes it loads to.
  const std::vector<std::string> sets = {
      "--set", "bass=45%",     "--set", "eqLow=+3dB",      "--set", "eqHigh=-1.5dB",
      "--set", "limit=4.4dB",  "--set", "volumeLeft=-3dB", "--set", "reverbMix=0.123456789",
      "--set", "stereoOn=off", "--set", "reserved20=0.3",  "--set", "link=on"};
  // One run writes both files, so they come from the same settings and any later difference lies
  // in the formats or their loading.
  std::vector<std::string> args = sets;
  for (const std::string& a : {std::string("--save-preset"), preset, std::string("--save-settings"), record}) {
    args.push_back(a);
  }
  ToolRun run = h.Run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // The preset: a header comment with the version and date, then only what
  // differs from the defaults, in units.
  const std::vector<uint8_t> bytes = CliHarness::ReadBytes(preset);
  const std::string text(bytes.begin(), bytes.end());
  // The date changes with every run, so only the text up to the century is fixed here, and the
  // search below picks up again at " UTC".
  EXPECT_EQ(text.rfind("# Veltrane preset, written by veltrane 1.0 on 20", 0), 0u) << text;
  EXPECT_NE(text.find(" UTC\n# NAME = VALUE UNIT; parameters not listed are at their defaults"), std::string::npos)
      << text;
  for (const char* line :
       {"\nbass            = 45 %\n", "\neqLow           = +3 dB\n", "\neqHigh          = -1.5 dB\n",
        "\nlimit           = 4.4 dB\n", "\nvolumeLeft      = -3 dB\n", "\nstereoOn        = off\n",
        "\nlink            = on\n", "\nreserved20      = 0.3  # kept from an old record; no effect\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // These were not set, so they must not start a line. The newline before and the space after the
  // name keep a mention elsewhere in the text from counting.
  for (const char* absent : {"excite", "eqOn", "volumeRight", "reserved16", "bypass"}) {
    EXPECT_EQ(text.find(std::string("\n") + absent + " "), std::string::npos) << absent << text;
  }

  // Both load to the same 84 bytes, the ones the settings had, whatever
  // their names say: the content tells a record from a preset.
  const ParamBlock original = RecordAt(record);
  // Copies under the other kind's extension: a loader that went by the file name would read both
  // of them wrongly.
  const std::string recordNamedTxt = h.Path("record.txt");
  const std::string presetNamedVset = h.Path("preset.vset");
  h.WriteBytes(recordNamedTxt, CliHarness::ReadBytes(record));
  h.WriteBytes(presetNamedVset, CliHarness::ReadBytes(preset));
  for (const std::string& source : {preset, record, recordNamedTxt, presetNamedVset}) {
    const std::string again = h.Path("again.vset");
    run = h.Run({"--settings", source, "--save-settings", again});
    ASSERT_EQ(run.exitCode, 0) << source << ": " << run.err;
    EXPECT_TRUE(SameBytes(RecordAt(again), original)) << source;
    // "-" prints the record instead.
    run = h.Run({"--settings", source, "--save-settings", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole record is compared, not just its parameters, so saving the same settings must give
    // identical bytes whether they came from a preset or a record, and whether they go to a file
    // or to standard output.
    EXPECT_EQ(run.out, CliHarness::ReadText(record)) << source;
  }

  // A hand-written preset: comments, blank lines, any order, units or not.
  h.WriteBytes(h.Path("hand.txt"), std::vector<uint8_t>([] {
                 // The text mixes indentation, a comment after a value, and one CRLF line among LF
                 // lines. bass = 0.5 has no unit and so is the normalised value, the same as 50 %.
                 const std::string s =
                     "# my voice preset\n\n  limit = 6 dB  # louder\n"
                     "eqOn=off\r\nbass = 0.5\n\n";
                 return std::vector<uint8_t>(s.begin(), s.end());
               }()));
  // --set adds to what the file gave: excite comes from the command line, the other three from the
  // preset, and parameters named in neither keep their defaults.
  run = h.Run({"--settings", h.Path("hand.txt"), "--set", "excite=10%", "--save-settings", h.Path("hand.vset")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ParamBlock expected = ParamBlock::Defaults();
  expected[kLimit] = 0.3f;
  expected[kEqOn] = 0.0f;
  expected[kBass] = 0.5f;
  expected[kExcite] = 0.1f;
  EXPECT_TRUE(SameBytes(RecordAt(h.Path("hand.vset")), expected));

  // Processing with the preset is processing with the record.
  h.WriteAudio(h.Path("in.wav"), test::kWavPcm16, 2, 44100, test::Material(2, 6000, test::kWavPcm16));
  // Only the settings file differs between these two runs, so a difference in the audio can come
  // only from how the settings were loaded.
  ASSERT_EQ(h.Run({"--settings", preset, h.Path("in.wav"), h.Path("a.wav")}).exitCode, 0);
  ASSERT_EQ(h.Run({"--settings", record, h.Path("in.wav"), h.Path("b.wav")}).exitCode, 0);
  test::ExpectSameAudio(CliHarness::ReadAudio(h.Path("a.wav")), CliHarness::ReadAudio(h.Path("b.wav")), "preset");

  // A clamped preset value warns with the file and line; --save-preset -
  // prints the preset.
  h.WriteBytes(h.Path("loud.txt"), {'b', 'a', 's', 's', '=', '2', '0', '0', '%', '\n'});
  run = h.Run({"--settings", h.Path("loud.txt"), "--save-preset", "-"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The whole of standard error is compared, so the clamp is reported once and nothing else is
  // printed. Clamping is no failure: the run exits with 0 and the preset it prints holds the
  // clamped 100 %.
  EXPECT_EQ(run.err, "veltrane: warning: --settings " + h.Path("loud.txt") +
                         ":1: bass: 200 % is outside 0..100 %; clamped to 100 %\n");
  EXPECT_NE(run.out.find("\nbass            = 100 %\n"), std::string::npos) << run.out;
}

TEST(VeltraneSettings, BadSettingsSayWhatToDoAndWriteNothing) {
  CliHarness h;
  const std::string in = h.Path("in.wav");
  h.WriteAudio(in, test::kWavPcm16, 1, 44100, test::Material(1, 3000, test::kWavPcm16));
  // Returns the full path, so the result serves both as an argument and as the start of the
  // expected message.
  auto text = [&](const std::string& name, const std::string& content) {
    h.WriteBytes(h.Path(name), std::vector<uint8_t>(content.begin(), content.end()));
    return h.Path(name);
  };
  const std::string unknown = text("unknown.txt", "# fine\nbass = 10 %\n\nbas = 20 %\n");
  const std::string badUnit = text("unit.txt", "eqLow = 30 %\n");
  const std::string twice = text("twice.txt", "bass = 1 %\nbass = 2 %\n");
  std::vector<uint8_t> binary(300);
  // Multiples of 7 modulo 256: the first 256 bytes take every byte value once, zero and control
  // bytes included, and the content is the same on every run.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 7);
  h.WriteBytes(h.Path("noise.bin"), binary);
  h.WriteBytes(h.Path("empty.txt"), {});
  const std::string out = h.Path("out.wav");
  // Taken once all the inputs exist, since every case below is compared with it. A file created
  // between here and the loop would make all of them fail; out is only a name and must never
  // appear.
  const std::vector<std::string> made = h.Listing();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {"wrong unit", {"--set", "bass=3dB", in, out}, "--set bass: dB does not fit bass; it takes a percentage"},
      {"percent for a switch", {"--set", "eqOn=50%", in, out}, "it takes on, off, 1 or 0"},
      {"no number", {"--set", "eqLow=dB", in, out}, "--set eqLow: bad value 'dB' (expected a gain like +5dB"},
      {"unknown name in a preset", {"--settings", unknown, in, out}, unknown + ":4: unknown parameter 'bas'"},
      {"wrong unit in a preset", {"--settings", badUnit, in, out}, badUnit + ":1: eqLow: % does not fit eqLow"},
      {"set twice in a preset", {"--settings", twice, in, out}, twice + ":2: bass is already set on line 1"},
      {"neither record nor preset", {"--settings", h.Path("noise.bin"), in, out}, "nor a text preset"},
      {"empty settings file", {"--settings", h.Path("empty.txt"), in, out}, "empty.txt: not a settings record"},
      {"preset and a failing run", {"--save-preset", h.Path("p.txt"), h.Path("none.wav"), out}, "none.wav"},
      {"preset to a missing directory", {"--save-preset", h.Path("no/p.txt")}, "no/p.txt"},
  };
  for (const Case& c : cases) {
    const ToolRun run = h.Run(c.args);
    // The cases mix bad settings with runs that fail on a file, which exit with different codes,
    // so only failure is checked here and one code of each kind is pinned after the loop.
    EXPECT_NE(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.err.rfind("veltrane: ", 0), 0u) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    // This also covers the preset asked for together with a missing input: p.txt must not be left
    // behind when the run fails. Nothing is removed between cases, so a stray file fails the later
    // ones as well, and the first failure names the cause.
    EXPECT_EQ(h.Listing(), made) << c.what << ": nothing written";
  }
  // Settings that cannot be used exit with 2; a preset that cannot be written exits with 1.
  EXPECT_EQ(h.Run({"--settings", unknown, in, out}).exitCode, 2);
  EXPECT_EQ(h.Run({"--save-preset", h.Path("no/p.txt")}).exitCode, 1);
}

}  // namespace
}  // namespace test
}  // namespace veltrane
