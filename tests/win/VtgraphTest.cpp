// vtgraph.exe as a user runs it: a WAV file the test writes goes through the
// registered Veltrane.ax in the runtime's graph, and what comes out must be
// exactly what the engine computes in-process from the same samples and
// settings (the filter's first stream after creation: nothing discarded,
// then the tail, which covers the chain's delay). Bad input ends with a clear message, the
// documented exit status and no OUTPUT file, and never touches one that was
// already there.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <gtest/gtest.h>
#include <mmreg.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AudioMediaType.h"
#include "ChildProcess.h"
#include "WavFile.h"
#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"

namespace {

// The tool tells two kinds of failure apart: 2 for a command line or an input file it cannot use,
// 1 where the surroundings are at fault, as with an unregistered filter or an output directory
// that does not exist.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr double kTwoPi = 6.283185307179586;

// Serves failure messages only, so losing characters is acceptable: ASCII passes through and each
// other UTF-16 unit becomes one '?'.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Turns an absolute Unix path into the form Windows programs take under Wine, whose Z: drive is by
// default the Unix root: "/build/a.ax" becomes "Z:\build\a.ax". Each char is widened by itself, so
// the path has to be ASCII.
std::wstring WindowsPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p != '\0'; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

using Outcome = ChildProcess::Outcome;

// Its output (it has none with /s) goes nowhere: a helper it leaves running
// for a moment must not hold a file in the test directory.
DWORD Regsvr32(const std::wstring& arguments) {
  // /s keeps regsvr32 from opening a message box, which would block an unattended run. The exit
  // code is then the only result, 0 for success.
  return ChildProcess::Run(L"regsvr32.exe /s " + arguments, L"NUL").exitCode;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Music-like material: a low tone, a high tone and noise, loud enough that
// the limiter and the exciters have work, at full scale.
std::vector<double> Music(uint16_t channels, uint32_t rate, uint32_t frames) {
  std::vector<double> samples(static_cast<size_t>(frames) * channels);
  // The fixed seed makes each call with the same arguments return the same samples, so a failure
  // can be repeated. The state advances once per sample, not per frame, which gives the channels
  // different noise.
  uint32_t state = 987654321u;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint16_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<double>(1 << 23);
      // The low tone is 55 Hz in the first channel and 85 Hz in the second, so the two sides of a
      // stereo signal differ. The sum stays within 0.9 * (0.5 + 0.25 + 0.2) = 0.855, which becomes
      // at most 28016 in Signal16, so the cast there needs no clamp.
      samples[static_cast<size_t>(i) * channels + c] =
          0.9 * (0.5 * std::sin(kTwoPi * (55.0 + 30.0 * c) * t) + 0.25 * std::sin(kTwoPi * 3520.0 * t) + 0.2 * noise);
    }
  }
  return samples;
}

// The music as 16-bit samples, with both extremes once.
std::vector<uint8_t> Signal16(uint16_t channels, uint32_t rate, uint32_t frames) {
  const std::vector<double> music = Music(channels, rate, frames);
  std::vector<int16_t> samples(music.size());
  for (size_t i = 0; i < music.size(); ++i) samples[i] = static_cast<int16_t>(std::lround(music[i] * 32767.0));
  // Both extremes are set after the conversion because the music never reaches them. Indexing the
  // first and last element requires at least one frame and one channel.
  samples[0] = INT16_MIN;
  samples[samples.size() - 1] = INT16_MAX;
  std::vector<uint8_t> bytes(samples.size() * sizeof(int16_t));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The music as float samples, with values a 16-bit path could not carry:
// beyond full scale at both ends, and finer than a 16-bit step.
std::vector<uint8_t> SignalFloat(uint16_t channels, uint32_t rate, uint32_t frames) {
  const std::vector<double> music = Music(channels, rate, frames);
  std::vector<float> samples(music.size());
  // The added ripple is at most 0.000001, while a 16-bit step is 1/32768, about 0.00003. Rounding
  // to 16 bits on the way would lose it, yet a float near 0.5 still resolves it, with steps of
  // about 0.00000006.
  for (size_t i = 0; i < music.size(); ++i) samples[i] = static_cast<float>(music[i] + 1e-6 * std::sin(0.37 * i));
  samples[0] = -1.25f;
  samples[samples.size() - 1] = 1.5f;
  std::vector<uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

struct Setting {
  int32_t field;
  float value;  // as stored: clamped, switches 0 or 1
};

// The filter's stream for its first run after creation, computed in this
// process: the engine opened fresh (the first open arms no discard), the
// whole input, then the end-of-stream tail.
std::vector<uint8_t> EngineStream(const WAVEFORMATEX& format, const std::vector<uint8_t>& input,
                                  const std::vector<Setting>& settings) {
  // Fields not listed keep their defaults, so an empty list yields the default stream. Settings
  // are applied in order, and a later one for the same field wins.
  veltrane::ParamBlock params = veltrane::ParamBlock::Defaults();
  for (const Setting& s : settings) params[s.field] = s.value;
  veltrane::Engine engine;
  engine.SetParams(&params);
  veltrane::WaveFormat wave;
  wave.formatTag = format.wFormatTag;
  wave.channels = format.nChannels;
  wave.samplesPerSec = format.nSamplesPerSec;
  wave.avgBytesPerSec = format.nAvgBytesPerSec;
  wave.blockAlign = format.nBlockAlign;
  wave.bitsPerSample = format.wBitsPerSample;
  // This function returns a value, so gtest's ASSERT macros, which leave with a plain return,
  // cannot be used here. A failure is recorded and the computation goes on.
  EXPECT_EQ(engine.Open(&wave, &wave), veltrane::kOk);

  const uint32_t frameBytes = format.nBlockAlign;
  const uint32_t inputFrames = static_cast<uint32_t>(input.size() / frameBytes);
  // The extra 4096 frames leave room for a full tail request even when the input is shorter than
  // that.
  std::vector<uint8_t> out((inputFrames + 4096) * static_cast<size_t>(frameBytes));
  std::vector<uint8_t> stream;
  int32_t mode = veltrane::ModeDiscontinuity;
  uint32_t done = 0;
  // The engine may take less than it is offered, so each call goes on where the last one stopped.
  // The limit of eight calls turns an engine that stops consuming into a failed check on done
  // instead of a hang.
  for (int32_t calls = 0; done < inputFrames && calls < 8; ++calls) {
    uint32_t consumed = inputFrames - done;
    uint32_t produced = static_cast<uint32_t>(out.size() / frameBytes);
    EXPECT_GE(engine.ProcessBuffer(mode, input.data() + static_cast<size_t>(done) * frameBytes, &consumed, out.data(),
                                   &produced),
              0);
    mode = veltrane::ModeContinue;
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced * frameBytes));
    done += consumed;
  }
  EXPECT_EQ(done, inputFrames);
  // Has to come between the last input call and the first ModeTail call: the tail brings out what
  // the chain still holds once all input is in.
  engine.BeginTail();
  for (int32_t calls = 0; calls < 8; ++calls) {
    uint32_t produced = 4096;
    // Tail calls take no input, hence the null pointers. kTailDone ends the loop before the
    // append, so whatever that call left in produced is not counted.
    const veltrane::Result result = engine.ProcessBuffer(veltrane::ModeTail, nullptr, nullptr, out.data(), &produced);
    if (result == veltrane::kTailDone) break;
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced * frameBytes));
  }
  engine.Close();
  return stream;
}

// Gives each case a registered filter and a directory of its own, and takes both away again. Run
// starts the tool and Leftovers inspects the directory afterwards, so a test has to place its
// files through Path to have them cleaned up.
class Vtgraph : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // One directory per process: ctest runs the cases in parallel processes.
    directory = std::wstring(temp) + L"veltrane-vtgraph-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(directory.c_str(), nullptr);
    capture = Path(L"capture.txt");
    // A fatal failure here skips the test body, but gtest still calls TearDown, so the directory
    // is removed even if registration fails.
    ASSERT_EQ(Regsvr32(L"\"" + dll + L"\""), 0u) << "regsvr32";
  }
  void TearDown() override {
    // The result is ignored because a test may already have unregistered the filter itself.
    Regsvr32(L"/u \"" + dll + L"\"");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // RemoveDirectoryW takes only an empty directory, so the files go first. The attribute
        // check also passes over the "." and ".." entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(Path(found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
  }

  std::wstring Path(const std::wstring& name) const { return directory + L"\\" + name; }

  // Only the tool's path is quoted here; arguments must arrive with their own quotes. The output
  // lands in the test directory, which is why Leftovers knows the name capture.txt.
  Outcome Run(const std::wstring& arguments) { return ChildProcess::Run(L"\"" + tool + L"\" " + arguments, capture); }

  // Files in the test directory other than the ones the test made itself:
  // what a failed run may have left behind.
  std::vector<std::wstring> Leftovers(const std::vector<std::wstring>& expected) const {
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return left;
    do {
      const std::wstring name = found.cFileName;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      bool known = name == L"capture.txt";
      for (const std::wstring& e : expected) known = known || name == e;
      if (!known) left.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return left;
  }

  const std::wstring dll = WindowsPath(VELTRANE_AX_PATH);
  const std::wstring tool = WindowsPath(VELTRANE_VTGRAPH_PATH);
  std::wstring directory;
  std::wstring capture;
};

// The demo setting, every group on, as the command line gives it and as the
// filter stores it.
constexpr const wchar_t* kDemoArguments =
    L"--set bass=0.6 --set excite=0.5 --set stereo=0.5 --set reverbFeedback=0.4 --set reverbDiffusion=0.6 "
    L"--set reverbMix=0.25 --set limit=0.2";
// Has to stay in step with kDemoArguments, entry by entry. A value changed in one place only makes
// the tool and EngineStream work with different settings, and both demo cases fail.
const std::vector<Setting> kDemoSettings = {
    {veltrane::kBass, 0.6f},           {veltrane::kExcite, 0.5f},          {veltrane::kStereo, 0.5f},
    {veltrane::kReverbFeedback, 0.4f}, {veltrane::kReverbDiffusion, 0.6f}, {veltrane::kReverbMix, 0.25f},
    {veltrane::kLimit, 0.2f}};

// Each case sends one file through the tool and compares all data bytes with EngineStream. The
// arguments are raw text and the settings what that text has to become: bass given twice keeps
// 0.75, reverbOn=0.2 counts as on and is stored as 1, and volumeLeft=-3dB becomes (-3/20 + 1) / 2
// = 0.425.
TEST_F(Vtgraph, OutputIsTheEngineStreamForTheSameSettings) {
  struct Case {
    const char* name;
    uint16_t formatTag;
    uint16_t channels;
    uint32_t rate;
    uint32_t frames;
    uint32_t tail;  // 1024, or 1536 with the exciters and the limiter on
    const wchar_t* arguments;
    std::vector<Setting> settings;
    std::vector<const char*> warnings;  // what the clamped values say
  } cases[] = {
      {"demo setting, stereo 44100", WAVE_FORMAT_PCM, 2, 44100, 30000, 1536, kDemoArguments, kDemoSettings, {}},
      // Clamped values, switches by word and by number, the later setting winning.
      {"clamped and switched, mono 22050",
       WAVE_FORMAT_PCM,
       1,
       22050,
       12345,
       1024,
       L"--set limit=7 --set excite=-1 --set=bass=0.9 --set eqOn=off --set reverbOn=0.2 --set volumeLeft=0.3 "
       L"--set bass=0.75",
       {{veltrane::kLimit, 1.0f},
        {veltrane::kExcite, 0.0f},
        {veltrane::kEqOn, 0.0f},
        {veltrane::kReverbOn, 1.0f},
        {veltrane::kVolumeLeft, 0.3f},
        {veltrane::kBass, 0.75f}},
       {"vtgraph: warning: --set limit: 7 is outside 0..1; clamped to 1",
        "vtgraph: warning: --set excite: -1 is "
        "outside 0..1; clamped to 0"}},
      // Values in their units: the same floats the unit table maps them to.
      {"in units, stereo 44100",
       WAVE_FORMAT_PCM,
       2,
       44100,
       20000,
       1536,
       L"--set bass=60% --set eqLow=+5dB --set limit=6dB --set volumeLeft=-3dB --set stereoOn=0 "
       L"--set reverbMix=150%",
       {{veltrane::kBass, 0.6f},
        {veltrane::kEqLow, 0.75f},
        {veltrane::kLimit, 0.3f},
        {veltrane::kVolumeLeft, (-3.0f / 20.0f + 1.0f) / 2.0f},
        {veltrane::kStereoOn, 0.0f},
        {veltrane::kReverbMix, 1.0f}},
       {"vtgraph: warning: --set reverbMix: 150 % is outside 0..100 %; clamped to 100 %\n"}},
      {"bypass, stereo 48000",
       WAVE_FORMAT_PCM,
       2,
       48000,
       4800,
       1024,
       L"--set bypass=on --set bass=1",
       {{veltrane::kBypass, 1.0f}, {veltrane::kBass, 1.0f}},
       {}},
      // Float files keep their float samples end to end: a 16-bit leg
      // anywhere would change every byte.
      {"float, demo setting, stereo 44100",
       WAVE_FORMAT_IEEE_FLOAT,
       2,
       44100,
       30000,
       1536,
       kDemoArguments,
       kDemoSettings,
       {}},
      {"float, limiter off, mono 48000",
       WAVE_FORMAT_IEEE_FLOAT,
       1,
       48000,
       20000,
       1024,
       L"--set limitOn=off --set bass=0.8 --set volumeLeft=0.9",
       {{veltrane::kLimitOn, 0.0f}, {veltrane::kBass, 0.8f}, {veltrane::kVolumeLeft, 0.9f}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pcm = c.formatTag == WAVE_FORMAT_PCM;
    const uint16_t bits = pcm ? 16 : 32;
    const WAVEFORMATEX format = MakeWaveFormat(c.formatTag, c.channels, c.rate, bits);
    const std::vector<uint8_t> input =
        pcm ? Signal16(c.channels, c.rate, c.frames) : SignalFloat(c.channels, c.rate, c.frames);
    const std::wstring in = Path(L"in.wav");
    const std::wstring out = Path(L"out.wav");
    // The previous case's file would otherwise still be there and could pass for this run's output
    // if the tool wrote nothing.
    DeleteFileW(out.c_str());
    ASSERT_TRUE(WavFile::Write(in, format, input));

    const Outcome run = Run(std::wstring(c.arguments) + L" \"" + in + L"\" \"" + out + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    WAVEFORMATEX written = {};
    std::vector<uint8_t> data;
    ASSERT_TRUE(WavFile::Read(out, &written, &data)) << "the output is a well-formed WAV file";
    EXPECT_EQ(written.wFormatTag, c.formatTag);
    EXPECT_EQ(written.nChannels, c.channels);
    EXPECT_EQ(written.nSamplesPerSec, c.rate);
    EXPECT_EQ(written.wBitsPerSample, bits);
    EXPECT_EQ(written.nBlockAlign, format.nBlockAlign);
    EXPECT_EQ(written.nAvgBytesPerSec, format.nAvgBytesPerSec);

    const std::vector<uint8_t> expected = EngineStream(format, input, c.settings);
    // Checks the reference itself against the known tail length: for the stereo 16-bit demo case
    // (30000 + 1536) * 4 = 126144 bytes. Without this, a tail of the wrong length in both the tool
    // and this process would compare equal.
    EXPECT_EQ(expected.size(), (c.frames + c.tail) * static_cast<size_t>(format.nBlockAlign));
    // The loop below indexes both vectors with one bound, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(data.size(), expected.size());
    size_t firstDifference = 0;
    while (firstDifference < data.size() && data[firstDifference] == expected[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, data.size()) << "first differing byte";
    // The settings made a difference: with the defaults the stream is another.
    EXPECT_NE(EngineStream(format, input, {}), expected);
    EXPECT_NE(run.output.find("frames written"), std::string::npos) << run.output;
    for (const char* w : c.warnings) EXPECT_NE(run.output.find(w), std::string::npos) << run.output;
    // Works in both directions: a case that lists no warnings fails if the tool prints one, and a
    // case that lists some fails if it prints none.
    EXPECT_EQ(run.output.find("warning") == std::string::npos, c.warnings.empty()) << run.output;
  }
  EXPECT_TRUE(Leftovers({L"in.wav", L"out.wav"}).empty()) << "no temporary file left behind";
}

// Each case gives the tool one thing wrong and expects the same conduct: the right exit status, a
// single line that starts with the tool's name, and an old OUTPUT that is still intact. The input
// files are made once and serve all cases.
TEST_F(Vtgraph, BadInputEndsWithAMessageAndNoOutput) {
  const std::wstring wav16 = Path(L"good.wav");
  const std::wstring text = Path(L"text.wav");
  const std::wstring pcm24 = Path(L"pcm24.wav");
  const std::wstring pcm8 = Path(L"pcm8.wav");
  const std::wstring empty = Path(L"empty.wav");
  const std::wstring out = Path(L"out.wav");
  ASSERT_TRUE(WavFile::Write(wav16, MakeWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), Signal16(2, 44100, 2000)));
  // This file and the 8-bit one are written as WAV files with whole frames, here 6000 / 6 = 1000,
  // so the refusal has to come from the sample format and not from a damaged container.
  ASSERT_TRUE(WavFile::Write(pcm24, MakeWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 24), std::vector<uint8_t>(6000, 0x11)));
  ASSERT_TRUE(WavFile::Write(pcm8, MakeWaveFormat(WAVE_FORMAT_PCM, 1, 8000, 8), std::vector<uint8_t>(2000, 0x80)));
  {
    FILE* f = _wfopen(text.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    // 200 lines of 31 bytes are 6200, far more than a WAV header, so the file is refused for its
    // content and not for being short.
    for (int32_t i = 0; i < 200; ++i) std::fputs("this is a text file, not audio\n", f);
    std::fclose(f);
    f = _wfopen(empty.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto q = [](const std::wstring& path) { return L"\"" + path + L"\""; };
  const std::wstring missingDirectory = Path(L"no-such-directory\\out.wav");

  // The message is a piece of the expected output; where it ends in a newline, as after the list
  // of valid names, nothing more may follow on that line. The "\.\" in the case where OUTPUT is
  // the input spells the same file another way, so comparing the two path strings would not find
  // it. Only the missing output directory exits with 1.
  struct Case {
    const char* name;
    std::wstring arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {"missing input", q(Path(L"missing.wav")) + L" " + q(out), kExitUsage, "missing.wav: no such file"},
      {"input is a directory", q(directory) + L" " + q(out), kExitUsage, "is a directory"},
      {"text file", q(text) + L" " + q(out), kExitUsage, "text.wav: not a WAV file"},
      {"empty file", q(empty) + L" " + q(out), kExitUsage, "empty.wav: not a WAV file"},
      {"24-bit PCM", q(pcm24) + L" " + q(out), kExitUsage,
       "pcm24.wav: unsupported format (24-bit PCM, 2 channels, 44100 Hz); Veltrane takes 16-bit PCM or 32-bit float"},
      {"8-bit PCM", q(pcm8) + L" " + q(out), kExitUsage, "unsupported format (8-bit PCM, 1 channel, 8000 Hz)"},
      {"unknown parameter", L"--set bas=1 " + q(wav16) + L" " + q(out), kExitUsage,
       "--set: unknown parameter 'bas'; valid names: bass, excite, stereo, eqLow, eqHigh, reverbFeedback, "
       "reverbDiffusion, reverbMix, limit, eqOn, reverbOn, limitOn, stereoOn, bypass, link, volumeLeft, "
       "volumeRight\n"},
      {"bad level", L"--set bass=loud " + q(wav16) + L" " + q(out), kExitUsage,
       "--set bass: bad value 'loud' (expected a percentage like 60% (0..100 %), or the normalised 0..1)"},
      {"wrong unit", L"--set bass=3dB " + q(wav16) + L" " + q(out), kExitUsage,
       "--set bass: dB does not fit bass; it takes a percentage like 60% (0..100 %), or the normalised 0..1"},
      {"bad switch", L"--set eqOn=yes " + q(wav16) + L" " + q(out), kExitUsage,
       "--set eqOn: bad value 'yes' (expected on, off, 1 or 0)"},
      {"no assignment", L"--set bass " + q(wav16) + L" " + q(out), kExitUsage,
       "--set: expected NAME=VALUE, got 'bass'"},
      {"--set at the end", q(wav16) + L" " + q(out) + L" --set", kExitUsage, "--set: missing value"},
      {"unknown option", L"--tail 5 " + q(wav16) + L" " + q(out), kExitUsage, "unknown option '--tail'"},
      {"no output", q(wav16), kExitUsage, "expected INPUT and OUTPUT"},
      {"three files", q(wav16) + L" " + q(out) + L" extra.wav", kExitUsage, "unexpected argument 'extra.wav'"},
      {"output is the input", q(wav16) + L" " + q(directory + L"\\.\\good.wav"), kExitUsage,
       "OUTPUT is the same file as INPUT"},
      {"output is a directory", q(wav16) + L" " + q(directory), kExitUsage, "is a directory"},
      {"output directory missing", q(wav16) + L" " + q(missingDirectory), kExitFailure, "cannot create a file in"},
      {"saved state missing", L"--load-state " + q(Path(L"missing.state")) + L" " + q(wav16) + L" " + q(out),
       kExitUsage, "missing.state: cannot open"},
      {"saved state empty", L"--load-state " + q(empty) + L" " + q(wav16) + L" " + q(out), kExitUsage,
       "empty.wav: not a saved Veltrane 1.0 state"},
      {"saved state of another kind", L"--load-state " + q(text) + L" " + q(wav16) + L" " + q(out), kExitUsage,
       "text.wav: Veltrane 1.0 refuses the saved state"},
      {"--save-state at the end", q(wav16) + L" " + q(out) + L" --save-state", kExitUsage,
       "--save-state: missing file name"},
  };
  const std::string keep = "a file that was here before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The old OUTPUT is written anew for every case, so damage done by one run does not show up
      // as a failure of the next.
      FILE* f = _wfopen(out.c_str(), L"wb");
      ASSERT_NE(f, nullptr);
      std::fputs(keep.c_str(), f);
      std::fclose(f);
    }
    const Outcome run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(c.exitCode)) << run.output;
    EXPECT_EQ(run.output.rfind("vtgraph: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // The first newline has to be the last character, which allows exactly one line. For empty
    // output both sides would be npos and agree, but the prefix check above has then already
    // failed.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    EXPECT_EQ(ChildProcess::ReadText(out), keep) << "an existing OUTPUT is left alone";
    EXPECT_FALSE(Exists(missingDirectory));
    // 44 header bytes plus 2000 frames of 4 bytes. This matters most in the case where OUTPUT
    // names the input, since opening it for writing would cut it short.
    EXPECT_EQ(ChildProcess::ReadText(wav16).size(), 44u + 8000u) << "the input is never touched";
    const std::vector<std::wstring> left =
        Leftovers({L"good.wav", L"text.wav", L"pcm24.wav", L"pcm8.wav", L"empty.wav", L"out.wav"});
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? std::string() : Narrow(left[0]));
  }
}

// SetUp has registered the filter, so the test first undoes that. The input is good and the
// arguments are complete, which leaves the registration as the only thing wrong, and the status is
// 1, not 2.
TEST_F(Vtgraph, UnregisteredFilterIsReported) {
  ASSERT_EQ(Regsvr32(L"/u \"" + dll + L"\""), 0u);
  const std::wstring in = Path(L"in.wav");
  const std::wstring out = Path(L"out.wav");
  ASSERT_TRUE(WavFile::Write(in, MakeWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), Signal16(2, 44100, 1000)));
  const Outcome run = Run(L"\"" + in + L"\" \"" + out + L"\"");
  EXPECT_EQ(run.exitCode, static_cast<DWORD>(kExitFailure)) << run.output;
  EXPECT_NE(run.output.find("Veltrane 1.0 is not registered"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("regsvr32 Veltrane.ax"), std::string::npos) << run.output;
  EXPECT_FALSE(Exists(out));
}

// Goes through kParamInfo instead of a list of its own, so a parameter added there has to appear
// in the help text as well.
TEST_F(Vtgraph, HelpListsEveryParameterThatDoesSomething) {
  const Outcome run = Run(L"--help");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output.rfind("usage: vtgraph", 0), 0u) << run.output;
  for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
    // The reserved fields are still taken by --set, but not offered.
    const bool reserved = std::strncmp(veltrane::kParamInfo[i].name, "reserved", 8) == 0;
    // Comparing two booleans checks both directions: an ordinary name has to be in the text and a
    // reserved one must not be.
    EXPECT_EQ(run.output.find(veltrane::kParamInfo[i].name) != std::string::npos, !reserved)
        << veltrane::kParamInfo[i].name;
  }
  EXPECT_NE(run.output.find("bass=60%"), std::string::npos) << run.output;
}

}  // namespace
