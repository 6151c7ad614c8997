// The 32-bit and the 64-bit Veltrane.ax registered side by side in one 64-bit
// Windows, as a filter that ships for both is: the same class ids, each DLL
// in the registry view of its own bitness, written by the regsvr32 of its own
// bitness (system32's for the 64-bit one, syswow64's for the 32-bit one). A
// graph in the 32-bit vtgraph and one in the 64-bit vtgraph must give the
// same bytes, a state saved by either build must load in the other, and
// unregistering one view must leave the other working.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <gtest/gtest.h>
#include <mmreg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AudioMediaType.h"
#include "ChildProcess.h"
#include "WavFile.h"
#include "filter/IEffectControl.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The filter category every DirectShow filter is listed under by the filter mapper.
constexpr wchar_t kFilterCategory[] = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";

std::wstring WindowsPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p != '\0'; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

std::wstring Quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return text;
}

// One build of the product: its DLL, its graph host and the regsvr32 of its bitness.
struct Build {
  const char* name;
  REGSAM view;
  std::wstring dll;
  std::wstring vtgraph;
  std::wstring regsvr32;
};

std::wstring SystemDirectory(bool wow64) {
  wchar_t directory[MAX_PATH] = {};
  const UINT length = wow64 ? GetSystemWow64DirectoryW(directory, MAX_PATH) : GetSystemDirectoryW(directory, MAX_PATH);
  return std::wstring(directory, length);
}

Build Build64() {
  return {"64-bit", KEY_WOW64_64KEY, WindowsPath(VELTRANE_AX_PATH), WindowsPath(VELTRANE_VTGRAPH_PATH),
          SystemDirectory(false) + L"\\regsvr32.exe"};
}

Build Build32() {
  return {"32-bit", KEY_WOW64_32KEY, WindowsPath(VELTRANE_WIN32_AX_PATH), WindowsPath(VELTRANE_WIN32_VTGRAPH_PATH),
          SystemDirectory(true) + L"\\regsvr32.exe"};
}

// The default value of a key in one registry view; "" when the key is missing.
std::wstring RegistryValue(REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return L"";
  wchar_t value[1024] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  const LONG error = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return L"<no default value>";
  return value;
}

bool KeyExists(REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring ServerKey() {
  return L"Software\\Classes\\CLSID\\" + GuidText(CLSID_VeltraneFilter) + L"\\InprocServer32";
}
std::wstring PageKey() {
  return L"Software\\Classes\\CLSID\\" + GuidText(CLSID_VeltranePropertyPage);
}
std::wstring MapperKey() {
  return std::wstring(L"Software\\Classes\\CLSID\\") + kFilterCategory + L"\\Instance\\" +
         GuidText(CLSID_VeltraneFilter);
}

std::vector<uint8_t> FileBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);
  return bytes;
}

// Two seconds of stereo 16-bit material with lows, highs and noise at full
// scale, so that every group has work and any difference between the builds
// shows in the output.
std::vector<uint8_t> Music16(uint32_t rate, uint32_t frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  uint32_t state = 123456789u;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint32_t c = 0; c < 2; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<double>(1 << 23);
      const double v =
          0.5 * std::sin(kTwoPi * (50.0 + 25.0 * c) * t) + 0.25 * std::sin(kTwoPi * 4100.0 * t) + 0.2 * noise;
      samples[static_cast<size_t>(i) * 2 + c] = static_cast<int16_t>(std::lround(0.95 * v * 32767.0));
    }
  }
  std::vector<uint8_t> bytes(samples.size() * sizeof(int16_t));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Every group on, as the demo sets it.
const wchar_t kEnhance[] =
    L"--set bass=0.6 --set excite=0.5 --set stereo=0.5 --set reverbFeedback=0.4 --set reverbDiffusion=0.6 "
    L"--set reverbMix=0.25 --set limit=0.2";

class SideBySide : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    dir = std::wstring(temp) + L"veltrane-side-by-side";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (const Build* b : {&b64, &b32}) {
      ASSERT_NE(GetFileAttributesW(b->dll.c_str()), INVALID_FILE_ATTRIBUTES)
          << b->name << " build missing (build the win32 and win64 presets first): " << Narrow(b->dll);
      ASSERT_NE(GetFileAttributesW(b->vtgraph.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(b->vtgraph);
    }
    input = Path(L"in.wav");
    ASSERT_TRUE(WavFile::Write(input, MakeWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), Music16(44100, 88200)));
    // Nothing of an earlier run in either view.
    Unregister(b64);
    Unregister(b32);
  }
  void TearDown() override {
    Unregister(b64);
    Unregister(b32);
  }

  static std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  std::wstring Path(const wchar_t* name) const { return dir + L"\\" + name; }

  static DWORD Register(const Build& b) {
    return ChildProcess::Run(Quoted(b.regsvr32) + L" /s " + Quoted(b.dll), L"NUL").exitCode;
  }
  static DWORD Unregister(const Build& b) {
    return ChildProcess::Run(Quoted(b.regsvr32) + L" /s /u " + Quoted(b.dll), L"NUL").exitCode;
  }
  ChildProcess::Outcome Graph(const Build& b, const std::wstring& options, const std::wstring& output) const {
    return ChildProcess::Run(Quoted(b.vtgraph) + L" " + options + L" " + Quoted(input) + L" " + Quoted(output),
                             Path(L"capture.txt"));
  }
  // The view holds this build's registration: the filter's server is its DLL,
  // the page is there, and the filter mapper lists the filter.
  static void ExpectRegistered(const Build& b) {
    EXPECT_EQ(Narrow(RegistryValue(b.view, ServerKey())), Narrow(b.dll)) << b.name << " view";
    EXPECT_TRUE(KeyExists(b.view, PageKey())) << b.name << " view";
    EXPECT_TRUE(KeyExists(b.view, MapperKey())) << b.name << " view";
  }
  static void ExpectUnregistered(const Build& b) {
    EXPECT_FALSE(KeyExists(b.view, ServerKey())) << b.name << " view";
    EXPECT_FALSE(KeyExists(b.view, PageKey())) << b.name << " view";
    EXPECT_FALSE(KeyExists(b.view, MapperKey())) << b.name << " view";
  }

  Build b64 = Build64();
  Build b32 = Build32();
  std::wstring dir;
  std::wstring input;
};

TEST_F(SideBySide, BothViewsHoldTheirOwnDllAndGiveTheSameBytes) {
  ASSERT_EQ(Register(b64), 0u);
  ASSERT_EQ(Register(b32), 0u);
  ExpectRegistered(b64);
  ExpectRegistered(b32);

  const std::wstring out64 = Path(L"out64.wav");
  const std::wstring out32 = Path(L"out32.wav");
  const ChildProcess::Outcome run64 = Graph(b64, kEnhance, out64);
  ASSERT_EQ(run64.exitCode, 0u) << run64.output;
  const ChildProcess::Outcome run32 = Graph(b32, kEnhance, out32);
  ASSERT_EQ(run32.exitCode, 0u) << run32.output;
  const std::vector<uint8_t> bytes64 = FileBytes(out64);
  const std::vector<uint8_t> bytes32 = FileBytes(out32);
  // The chain's delay and tail come on top of the two seconds of input.
  ASSERT_GT(bytes64.size(), 88200u * 4);
  EXPECT_TRUE(bytes64 == bytes32) << "the 32-bit and the 64-bit filter differ (" << bytes32.size() << " and "
                                  << bytes64.size() << " bytes)";
  EXPECT_FALSE(bytes64 == FileBytes(input)) << "the settings changed nothing";
}

// A host that keeps the filter's settings (a saved graph) may be of the other
// bitness next time: the 104-byte record must be the same bytes from either
// build and load in either, and sound the same after the crossing.
TEST_F(SideBySide, SavedStateCrossesBetweenTheBuilds) {
  ASSERT_EQ(Register(b64), 0u);
  ASSERT_EQ(Register(b32), 0u);
  const struct {
    const Build* from;
    const Build* to;
    const wchar_t* settings;
  } cases[] = {
      {&b32, &b64, kEnhance},
      {&b64, &b32, L"--set bass=0.25 --set eqLow=0.75 --set excite=0.9 --set limit=0.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("saved by the ") + c.from->name + " filter, loaded by the " + c.to->name + " one");
    const std::wstring saved = Path(L"saved.state");
    const std::wstring resaved = Path(L"resaved.state");
    const std::wstring outFrom = Path(L"from.wav");
    const std::wstring outTo = Path(L"to.wav");
    DeleteFileW(saved.c_str());
    DeleteFileW(resaved.c_str());
    ChildProcess::Outcome run = Graph(*c.from, std::wstring(c.settings) + L" --save-state " + Quoted(saved), outFrom);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    run = Graph(*c.to, L"--load-state " + Quoted(saved) + L" --save-state " + Quoted(resaved), outTo);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<uint8_t> first = FileBytes(saved);
    ASSERT_EQ(first.size(), 104u);
    EXPECT_TRUE(first == FileBytes(resaved)) << "the record changed on its way through the other build";
    EXPECT_TRUE(FileBytes(outFrom) == FileBytes(outTo)) << "the loaded state sounds different";
  }
}

// Unregistering one view leaves the other's keys and its hosts alone, and a
// host of the bitness whose registration is gone is told which one is
// missing (REGDB_E_CLASSNOTREG, reported; never a crash).
TEST_F(SideBySide, UnregisteringOneViewLeavesTheOther) {
  const struct {
    const Build* removed;
    const Build* kept;
    const char* message;
  } cases[] = {
      {&b64, &b32, "Veltrane 1.0 is not registered for 64-bit programs"},
      {&b32, &b64, "Veltrane 1.0 is not registered for 32-bit programs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("unregistering the ") + c.removed->name + " filter");
    ASSERT_EQ(Register(b64), 0u);
    ASSERT_EQ(Register(b32), 0u);
    ASSERT_EQ(Unregister(*c.removed), 0u);
    ExpectUnregistered(*c.removed);
    ExpectRegistered(*c.kept);

    const std::wstring out = Path(L"out.wav");
    DeleteFileW(out.c_str());
    ChildProcess::Outcome run = Graph(*c.kept, kEnhance, out);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    DeleteFileW(out.c_str());
    run = Graph(*c.removed, kEnhance, out);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::string("only the ") + c.kept->name + " registration is there"), std::string::npos)
        << run.output;
    EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES) << "no output without a filter";

    ASSERT_EQ(Unregister(*c.kept), 0u);
    ExpectUnregistered(*c.kept);
    run = Graph(*c.kept, kEnhance, out);
    EXPECT_NE(run.output.find("Veltrane 1.0 is not registered (class"), std::string::npos) << run.output;
  }
}

}  // namespace
