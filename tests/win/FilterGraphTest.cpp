// The effect filter inside the runtime's own graphs. With the runtime's peers
// (File Source, the WAVE Parser the graph manager inserts, Sample Grabber,
// Null Renderer) the audio that reaches the grabber must be exactly what the
// engine alone makes of the file; with our own test source and sink every
// streaming rule that the peers cannot provoke is driven on purpose: sample
// boundaries, discontinuities, sync points, times, failing delivery, partial
// frames, end of stream in the middle of the discard, small buffers and a
// reconnection at a new rate.
#include <gtest/gtest.h>
#include <qedit.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioMediaType.h"
#include "BaseClasses.h"
#include "ComRef.h"
#include "GraphTools.h"
#include "ReferenceStream.h"
#include "SampleCollector.h"
#include "TestGuids.h"
#include "TestSinkFilter.h"
#include "TestSourceFilter.h"
#include "WavFile.h"
#include "engine/PresetRecord.h"
#include "filter/EffectFilter.h"
#include "support/TestSignal.h"

namespace {

constexpr DWORD kTimeoutMs = 20000;
constexpr uint32_t kTailFrames = 1024;
constexpr uint32_t kFullCompensation = 1536;  // both exciters and the limiter
constexpr uint32_t kEqCompensation = 1024;    // the exciters only (limiter off)
constexpr LONG kBufferFactor = 4;
// Large enough for every output sample of the runtime's parser (which the
// engine never fills past one input sample) and for the whole tail.
constexpr uint32_t kReferenceCapacityFrames = 1 << 17;
constexpr uint32_t kReferenceChunkFrames = 4096;

veltrane::WaveFormat EngineFormat(const CMediaType& type) {
  veltrane::WaveFormat f;
  std::memcpy(static_cast<void*>(&f), type.Format(), sizeof f);
  return f;
}

// TestSignal audio as the bytes of a 16-bit or float stream.
std::vector<uint8_t> SignalBytes(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t frames,
                                 uint32_t seed = 12345) {
  veltrane::test::TestSignal signal(rate, seed);
  std::vector<uint8_t> bytes;
  if (bits == 16) {
    const std::vector<int16_t> samples = signal.Frames16(frames, channels);
    bytes.resize(samples.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
  } else {
    const std::vector<float> samples = signal.FramesFloat(frames, channels);
    bytes.resize(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
  }
  return bytes;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  return std::wstring(directory) + name;
}

// A new effect filter from this program's own copy of the classes; the raw
// pointer stays valid while the reference lives.
ComRef<IBaseFilter> NewEffectFilter(EffectFilter** raw) {
  HRESULT hr = S_OK;
  CUnknown* unknown = EffectFilter::CreateInstance(nullptr, &hr);
  ComRef<IBaseFilter> filter;
  if (unknown == nullptr || FAILED(hr)) return filter;
  unknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.OutVoid());
  if (raw != nullptr) *raw = static_cast<EffectFilter*>(unknown);
  return filter;
}

template <typename T>
ComRef<IBaseFilter> Hold(T* filter) {
  ComRef<IBaseFilter> held;
  filter->NonDelegatingQueryInterface(IID_IBaseFilter, held.OutVoid());
  return held;
}

// The settings of a demo: every group on, the exciters and the widener well
// up, a medium room, the limiter 4 dB down. Set through the control
// interface, so the values pass its clamping exactly as a host's would.
struct Setting {
  int32_t field;
  float value;
};
const Setting kDemoSettings[] = {
    {veltrane::kBass, 0.6f},           {veltrane::kExcite, 0.5f},          {veltrane::kStereo, 0.5f},
    {veltrane::kReverbFeedback, 0.4f}, {veltrane::kReverbDiffusion, 0.6f}, {veltrane::kReverbMix, 0.25f},
    {veltrane::kLimit, 0.2f},
};

veltrane::ParamBlock DemoParams() {
  veltrane::ParamBlock block = veltrane::FindPreset(0)->params;
  for (const Setting& s : kDemoSettings) block[s.field] = s.value;
  return block;
}

HRESULT ApplyDemoSettings(IEffectControl* control) {
  const HRESULT results[] = {
      control->put_Bass(0.6f),           control->put_Excite(0.5f),          control->put_Stereo(0.5f),
      control->put_ReverbFeedback(0.4f), control->put_ReverbDiffusion(0.6f), control->put_ReverbMix(0.25f),
      control->put_Limit(0.2f)};
  for (HRESULT hr : results) {
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

::testing::AssertionResult SameStream(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                      uint16_t bits) {
  const StreamDifference d = CompareStreams(expected, actual, bits);
  if (d.sameLength && d.firstDifferentSample < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                       << "; first different sample " << d.firstDifferentSample
                                       << ", largest difference " << d.maxDifference;
}

// ---- File Source -> (WAVE Parser) -> effect -> Sample Grabber -> Null Renderer ----

class EffectFileGraph {
 public:
  EffectFileGraph(const std::wstring& path, const CMediaType& fileType, ComRef<IBaseFilter> effectFilter)
      : effect(std::move(effectFilter)) {
    graph = NewGraph();
    if (!graph || !effect) return;
    source = NewFileSource(path);
    grabber = NewAudioGrabber(&collector);
    renderer = NewNullRenderer();
    if (!source || !grabber || !renderer) return;
    if (FAILED(graph->AddFilter(source.Get(), L"Source")) || FAILED(graph->AddFilter(effect.Get(), L"Veltrane")) ||
        FAILED(graph->AddFilter(grabber.Get(), L"Grabber")) || FAILED(graph->AddFilter(renderer.Get(), L"Renderer")))
      return;
    connected[0] = graph->Connect(PinOf(source.Get(), PINDIR_OUTPUT).Get(), PinOf(effect.Get(), PINDIR_INPUT).Get());
    if (SUCCEEDED(connected[0])) connected[0] = TakeTheFileFormat(fileType);
    connected[1] = graph->Connect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), PinOf(grabber.Get(), PINDIR_INPUT).Get());
    connected[2] = graph->Connect(PinOf(grabber.Get(), PINDIR_OUTPUT).Get(), PinOf(renderer.Get(), PINDIR_INPUT).Get());
    built = SUCCEEDED(connected[0]) && SUCCEEDED(connected[1]) && SUCCEEDED(connected[2]) &&
            SUCCEEDED(Unclock(graph.Get()));
  }
  ~EffectFileGraph() {
    if (graph) StopGraph(graph.Get());
    renderer.Reset();
    grabber.Reset();
    source.Reset();
    effect.Reset();
    graph.Reset();
  }
  EffectFileGraph(const EffectFileGraph&) = delete;
  EffectFileGraph& operator=(const EffectFileGraph&) = delete;

  HRESULT Rewind() { return ::Rewind(graph.Get()); }

  // The runtime's parser offers float audio first as WAVE_FORMAT_EXTENSIBLE,
  // which the filter refuses, and then as 16-bit PCM, which intelligent
  // connection settles for. A host that wants the float samples asks the
  // parser for the plain float type directly, as done here; a file that
  // already arrives in its own format is left as connected.
  HRESULT TakeTheFileFormat(const CMediaType& fileType) {
    ComRef<IPin> input = PinOf(effect.Get(), PINDIR_INPUT);
    const CMediaType now = ConnectionTypeOf(input.Get());
    const WAVEFORMATEX* format = WaveFormatOf(now);
    if (format != nullptr && std::memcmp(format, WaveFormatOf(fileType), sizeof(PCMWAVEFORMAT)) == 0) return S_OK;
    ComRef<IPin> parser;
    HRESULT hr = input->ConnectedTo(parser.Out());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = graph->Disconnect(input.Get())) || FAILED(hr = graph->Disconnect(parser.Get()))) return hr;
    return graph->ConnectDirect(parser.Get(), input.Get(), &fileType);
  }

  void DrainEvents() {
    ComRef<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) events->FreeEventParams(code, param1, param2);
  }

  // Waits for a completion that comes with at least minBytes collected: a
  // stream that ended before a seek completes once, the stream after it
  // again. The completion code, an abort code, or 0 on timeout.
  int32_t WaitForBytes(size_t minBytes, DWORD timeoutMilliseconds) {
    ComRef<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
    const DWORD deadline = GetTickCount() + timeoutMilliseconds;
    for (;;) {
      const DWORD now = GetTickCount();
      if (static_cast<int32_t>(deadline - now) <= 0) return 0;
      LONG code = 0;
      LONG_PTR param1 = 0;
      LONG_PTR param2 = 0;
      if (events->GetEvent(&code, &param1, &param2, static_cast<LONG>(deadline - now)) != S_OK) return 0;
      events->FreeEventParams(code, param1, param2);
      if (code == EC_ERRORABORT || code == EC_USERABORT) return static_cast<int32_t>(code);
      if (code == EC_COMPLETE && collector.Bytes().size() >= minBytes) return static_cast<int32_t>(code);
    }
  }

  // One whole stream from the start of the file: what reached the grabber.
  std::vector<uint8_t> RunOnce(int32_t* completion) {
    collector.Clear();
    *completion = SUCCEEDED(Rewind()) ? RunToCompletion(graph.Get(), kTimeoutMs) : 0;
    StopGraph(graph.Get());
    return collector.Bytes();
  }

  ComRef<IGraphBuilder> graph;
  ComRef<IBaseFilter> source;
  ComRef<IBaseFilter> effect;
  ComRef<IBaseFilter> grabber;
  ComRef<IBaseFilter> renderer;
  SampleCollector collector;
  HRESULT connected[3] = {E_FAIL, E_FAIL, E_FAIL};
  bool built = false;
};

struct FileCase {
  const char* name;
  uint16_t formatTag;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t frames;
};

const FileCase kFileCases[] = {
    {"Pcm16Stereo44100", WAVE_FORMAT_PCM, 2, 44100, 16, 66150},
    {"FloatMono48000", WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32, 60000},
};

class FilterFileGraphTest : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    const FileCase& c = GetParam();
    type = MakeAudioType(c.formatTag, c.channels, c.rate, c.bits);
    align = static_cast<uint32_t>(c.channels) * c.bits / 8;
    input = SignalBytes(c.bits, c.channels, c.rate, c.frames);
    path = TempPath((std::wstring(L"veltrane-filtergraph-") + std::to_wstring(c.formatTag) + L".wav").c_str());
    ASSERT_TRUE(WavFile::Write(path, *WaveFormatOf(type), input));
  }
  void TearDown() override { DeleteFileW(path.c_str()); }

  CMediaType type;
  uint32_t align = 0;
  std::vector<uint8_t> input;
  std::wstring path;
};

// A new filter's first stream starts with no compensation (the switches it
// would follow have never been applied), so all of the input and the whole
// tail come out; the second stream discards the 1536 frames of delay first,
// and its tail brings out all of the input.
// Both are exactly the engine's own output for the same input and settings.
TEST_P(FilterFileGraphTest, RunsEqualTheEngineFirstWithoutThenWithCompensation) {
  const FileCase& c = GetParam();
  const int32_t objectsBefore = CUnknown::ObjectsActive();
  {
    EffectFilter* raw = nullptr;
    EffectFileGraph g(path, type, NewEffectFilter(&raw));
    ASSERT_TRUE(g.built) << std::hex << g.connected[0] << " " << g.connected[1] << " " << g.connected[2];
    ComRef<IEffectControl> control = g.effect.As<IEffectControl>(IID_IEffectControl);
    ASSERT_EQ(S_OK, ApplyDemoSettings(control.Get()));

    ReferenceStream reference(EngineFormat(type), DemoParams());
    const std::vector<uint8_t> expectedFirst = reference.Run(input, kReferenceChunkFrames, kReferenceCapacityFrames);
    const std::vector<uint8_t> expectedSecond = reference.Run(input, kReferenceChunkFrames, kReferenceCapacityFrames);
    // The demo settings have the exciters and the limiter on: the tail covers
    // their 1536 frames, so the second stream is exactly as long as the file.
    ASSERT_EQ((c.frames + kFullCompensation) * align, expectedFirst.size());
    ASSERT_EQ(c.frames * align, expectedSecond.size());

    int32_t completion = 0;
    const std::vector<uint8_t> first = g.RunOnce(&completion);
    EXPECT_EQ(EC_COMPLETE, completion);
    EXPECT_TRUE(SameStream(expectedFirst, first, c.bits)) << "first run";
    EXPECT_FALSE(raw->Engine().IsOpen());

    const std::vector<uint8_t> second = g.RunOnce(&completion);
    EXPECT_EQ(EC_COMPLETE, completion);
    EXPECT_TRUE(SameStream(expectedSecond, second, c.bits)) << "second run";

    // The output pin carries the input's format unchanged.
    const CMediaType out = ConnectionTypeOf(PinOf(g.effect.Get(), PINDIR_OUTPUT).Get());
    ASSERT_NE(nullptr, WaveFormatOf(out));
    EXPECT_EQ(0, std::memcmp(WaveFormatOf(type), WaveFormatOf(out), sizeof(PCMWAVEFORMAT)));
  }
  EXPECT_EQ(objectsBefore, CUnknown::ObjectsActive());
}

// The frame of the largest sample of a stream (the first such frame).
size_t LoudestFrame(const std::vector<uint8_t>& bytes, uint16_t bits, uint32_t align) {
  size_t loudest = 0;
  double peak = -1.0;
  const size_t width = bits / 8;
  for (size_t i = 0; i + width <= bytes.size(); i += width) {
    double v = 0.0;
    if (bits == 16) {
      int16_t x = 0;
      std::memcpy(&x, &bytes[i], 2);
      v = std::fabs(static_cast<double>(x));
    } else {
      float x = 0.0f;
      std::memcpy(&x, &bytes[i], 4);
      v = std::fabs(static_cast<double>(x));
    }
    if (v > peak) {
      peak = v;
      loudest = i / align;
    }
  }
  return loudest;
}

// The tail covers the chain's delay, so no input frame stays inside the
// filter: for every combination of the two switches that delay the signal,
// the first stream (which discards nothing) gives N + tail frames and the
// second (which discards the delay) N + tail - delay, that is exactly N
// wherever the delay is 1024 frames or more. A click in the input's last
// frame, far above the quiet signal before it, must come out: with every
// group on at its position plus 1536 frames on the first stream and at its
// own position on the second.
TEST_P(FilterFileGraphTest, EveryInputFrameComesOutWhateverTheSwitches) {
  const FileCase& c = GetParam();
  struct SwitchCase {
    BYTE eqOn, limitOn;
    uint32_t delay, tail;
  } const switches[] = {{1, 1, 1536, 1536}, {1, 0, 1024, 1024}, {0, 1, 512, 1024}, {0, 0, 0, 1024}};

  // The file's signal 24 dB down with a full-scale click in its last frame.
  std::vector<uint8_t> marked = input;
  const size_t samples = marked.size() / (c.bits / 8);
  for (size_t i = 0; i < samples; ++i) {
    const bool click = i >= samples - c.channels;
    if (c.bits == 16) {
      int16_t x = 0;
      std::memcpy(&x, &marked[i * 2], 2);
      x = click ? int16_t{32767} : static_cast<int16_t>(x / 16);
      std::memcpy(&marked[i * 2], &x, 2);
    } else {
      float x = 0.0f;
      std::memcpy(&x, &marked[i * 4], 4);
      x = click ? 1.0f : x / 16.0f;
      std::memcpy(&marked[i * 4], &x, 4);
    }
  }
  const std::wstring markedPath = TempPath(L"veltrane-filtergraph-click.wav");
  ASSERT_TRUE(WavFile::Write(markedPath, *WaveFormatOf(type), marked));

  for (const SwitchCase& k : switches) {
    SCOPED_TRACE(std::string("eqOn ") + std::to_string(k.eqOn) + ", limitOn " + std::to_string(k.limitOn));
    EffectFilter* raw = nullptr;
    EffectFileGraph g(markedPath, type, NewEffectFilter(&raw));
    ASSERT_TRUE(g.built);
    ComRef<IEffectControl> control = g.effect.As<IEffectControl>(IID_IEffectControl);
    ASSERT_EQ(S_OK, ApplyDemoSettings(control.Get()));
    ASSERT_EQ(S_OK, control->put_EqOn(k.eqOn));
    ASSERT_EQ(S_OK, control->put_LimitOn(k.limitOn));

    int32_t completion = 0;
    const std::vector<uint8_t> first = g.RunOnce(&completion);
    EXPECT_EQ(EC_COMPLETE, completion);
    EXPECT_EQ((c.frames + k.tail) * align, first.size()) << "first stream";
    const std::vector<uint8_t> second = g.RunOnce(&completion);
    EXPECT_EQ(EC_COMPLETE, completion);
    EXPECT_EQ((c.frames + k.tail - k.delay) * align, second.size()) << "second stream";
    if (k.eqOn != 0 && k.limitOn != 0) {
      EXPECT_EQ(c.frames - 1 + k.delay, LoudestFrame(first, c.bits, align)) << "the click, first stream";
      EXPECT_EQ(c.frames - 1, LoudestFrame(second, c.bits, align)) << "the click, second stream";
    }
  }
  DeleteFileW(markedPath.c_str());
}

// Stop/Run cycles in the middle of streams, and seeks that flush through the
// filter while a sample is held downstream (paused) and while it runs: every
// stream after a seek still arrives whole with its tail and completes, a
// stream after all that is exactly a fresh stream of the engine's, and when
// everything is released no object of ours is left.
TEST_P(FilterFileGraphTest, StopRunCyclesAndSeeksCompleteAndLeaveNothingBehind) {
  const FileCase& c = GetParam();
  const int32_t objectsBefore = CUnknown::ObjectsActive();
  {
    EffectFilter* raw = nullptr;
    EffectFileGraph g(path, type, NewEffectFilter(&raw));
    ASSERT_TRUE(g.built);
    ComRef<IMediaControl> control = g.graph.As<IMediaControl>(IID_IMediaControl);
    for (int32_t cycle = 0; cycle < 5; ++cycle) {
      ASSERT_TRUE(SUCCEEDED(control->Run())) << "cycle " << cycle;
      ASSERT_EQ(S_OK, control->Stop()) << "cycle " << cycle;
      EXPECT_FALSE(raw->Engine().IsOpen());
      ASSERT_EQ(S_OK, g.Rewind());
    }

    // After a seek the whole file goes through once more, and the tail after
    // it; what came before the seek is also in the collector.
    const size_t wholeStream = static_cast<size_t>(c.frames) * align;
    for (const bool paused : {true, false, true, false}) {
      SCOPED_TRACE(paused ? "seek while paused" : "seek while running");
      g.collector.Clear();
      g.DrainEvents();
      if (paused) {
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state = State_Stopped;
        // Paused is reached when the renderer holds its first sample: the
        // streaming thread is then blocked inside the filter's delivery.
        ASSERT_EQ(S_OK, control->GetState(kTimeoutMs, &state));
        EXPECT_EQ(State_Paused, state);
        ASSERT_EQ(S_OK, g.Rewind());
        ASSERT_TRUE(SUCCEEDED(control->Run()));
      } else {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_EQ(S_OK, g.Rewind());
      }
      EXPECT_EQ(EC_COMPLETE, g.WaitForBytes(wholeStream, kTimeoutMs));
      ASSERT_EQ(S_OK, control->Stop());
      EXPECT_FALSE(raw->Engine().IsOpen());
      EXPECT_GE(g.collector.Bytes().size(), wholeStream);
      ASSERT_EQ(S_OK, g.Rewind());
    }

    ReferenceStream reference(EngineFormat(type), veltrane::FindPreset(0)->params);
    reference.Prime();
    int32_t completion = 0;
    const std::vector<uint8_t> after = g.RunOnce(&completion);
    EXPECT_EQ(EC_COMPLETE, completion);
    EXPECT_TRUE(SameStream(reference.Run(input, kReferenceChunkFrames, kReferenceCapacityFrames), after, c.bits));
  }
  EXPECT_EQ(objectsBefore, CUnknown::ObjectsActive());
}

// A host thread switches the effect to bypass while the parser's streaming
// thread is inside the filter (paused: the renderer holds the first sample).
// The samples made before the switch went through the chain, which delays
// and changes them; from the next snapshot on, every sample of the file comes
// out exactly as it went in.
TEST_P(FilterFileGraphTest, BypassSetFromAHostThreadMidStreamReachesTheAudio) {
  const FileCase& c = GetParam();
  EffectFilter* raw = nullptr;
  EffectFileGraph g(path, type, NewEffectFilter(&raw));
  ASSERT_TRUE(g.built);
  ComRef<IMediaControl> control = g.graph.As<IMediaControl>(IID_IMediaControl);
  ComRef<IEffectControl> effect = g.effect.As<IEffectControl>(IID_IEffectControl);
  g.DrainEvents();
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  OAFilterState state = State_Stopped;
  ASSERT_EQ(S_OK, control->GetState(kTimeoutMs, &state));
  ASSERT_GT(g.collector.SampleCount(), 0);
  HRESULT set = E_FAIL;
  std::thread host([&] { set = effect->put_Bypass(1); });
  host.join();
  EXPECT_EQ(S_OK, set);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const size_t whole = static_cast<size_t>(c.frames + kTailFrames) * align;
  EXPECT_EQ(EC_COMPLETE, g.WaitForBytes(whole, kTimeoutMs));
  ASSERT_EQ(S_OK, control->Stop());

  const std::vector<uint8_t> output = g.collector.Bytes();
  ASSERT_EQ(whole, output.size());
  // The first frame from which output and input agree to the end of the
  // file: 16-bit samples exactly, float samples but for the 1e-25 that the
  // input conversion adds (which shows only where the input is 0).
  const auto agrees = [&](size_t sample) {
    if (c.bits == 16) return std::memcmp(&output[sample * 2], &input[sample * 2], 2) == 0;
    float out = 0.0f;
    float in = 0.0f;
    std::memcpy(&out, &output[sample * 4], 4);
    std::memcpy(&in, &input[sample * 4], 4);
    return std::fabs(out - in) <= 1e-24f;
  };
  const size_t samples = input.size() / (c.bits / 8);
  size_t agreeFrom = samples;
  while (agreeFrom > 0 && agrees(agreeFrom - 1)) --agreeFrom;
  agreeFrom = agreeFrom * (c.bits / 8) / align * align;
  EXPECT_GT(agreeFrom, 0u) << "the first samples went through the chain";
  EXPECT_LT(agreeFrom, input.size() / 2) << "the rest of the file was bypassed";
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterFileGraphTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// ---- the registered server, the way hosts reach it ---------------------------

using ServerEntry = HRESULT(STDAPICALLTYPE*)();

TEST(FilterFromRegisteredServer, CreatedByClassIdRunsAGraphAndUnloadsAfterwards) {
  const FileCase& c = kFileCases[0];
  const CMediaType type = MakeAudioType(c.formatTag, c.channels, c.rate, c.bits);
  const std::vector<uint8_t> input = SignalBytes(c.bits, c.channels, c.rate, c.frames, 777);
  const std::wstring path = TempPath(L"veltrane-filtergraph-server.wav");
  ASSERT_TRUE(WavFile::Write(path, *WaveFormatOf(type), input));

  HMODULE module = LoadLibraryW(L"" VELTRANE_AX_PATH);
  ASSERT_NE(nullptr, module);
  const auto registerServer =
      reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  const auto unregisterServer =
      reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
  const auto canUnloadNow =
      reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(nullptr, registerServer);
  ASSERT_NE(nullptr, unregisterServer);
  ASSERT_NE(nullptr, canUnloadNow);
  ASSERT_EQ(S_OK, registerServer());
  {
    ComRef<IBaseFilter> effect;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_VeltraneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, effect.OutVoid()));
    EXPECT_EQ(S_FALSE, canUnloadNow());
    EffectFileGraph g(path, type, effect);
    effect.Reset();
    ASSERT_TRUE(g.built);
    ComRef<IEffectControl> control = g.effect.As<IEffectControl>(IID_IEffectControl);
    ASSERT_TRUE(control);
    ASSERT_EQ(S_OK, ApplyDemoSettings(control.Get()));

    ReferenceStream reference(EngineFormat(type), DemoParams());
    for (int32_t run = 1; run <= 2; ++run) {
      int32_t completion = 0;
      const std::vector<uint8_t> output = g.RunOnce(&completion);
      EXPECT_EQ(EC_COMPLETE, completion) << "run " << run;
      EXPECT_TRUE(SameStream(reference.Run(input, kReferenceChunkFrames, kReferenceCapacityFrames), output, c.bits))
          << "run " << run;
    }
  }
  // The graph and everything in it released: the server has no object left.
  EXPECT_EQ(S_OK, canUnloadNow());
  // The prefix is left as the test found it for the programs that follow.
  EXPECT_EQ(S_OK, unregisterServer());
  FreeLibrary(module);
  DeleteFileW(path.c_str());
}

// ---- our own source and sink around the filter --------------------------------

// TestSource -> effect -> TestSink in a graph manager, unclocked. The test's
// thread plays the upstream streaming thread.
class PushGraph {
 public:
  // With outputGrant > 0 the sink offers a FailingAllocator that grants
  // output buffers of at most that many bytes.
  PushGraph(const CMediaType& sourceType, LONG sourceBufferSize, LONG outputGrant = 0) {
    HRESULT hr = S_OK;
    sourceFilter = new TestSourceFilter(&hr);
    source = Hold(sourceFilter);
    sinkFilter = new TestSinkFilter(&hr);
    sink = Hold(sinkFilter);
    if (outputGrant > 0) {
      allocator = sinkFilter->Pin()->UseFailingAllocator();
      allocator->GrantAtMost(outputGrant);
    }
    effect = NewEffectFilter(&raw);
    graph = NewGraph();
    if (!graph || !effect) return;
    sourceFilter->Pin()->SetType(sourceType);
    sourceFilter->Pin()->SetBuffers(kSourceBuffers, sourceBufferSize);
    if (FAILED(graph->AddFilter(source.Get(), L"Source")) || FAILED(graph->AddFilter(effect.Get(), L"Veltrane")) ||
        FAILED(graph->AddFilter(sink.Get(), L"Sink")))
      return;
    connected[0] = graph->ConnectDirect(sourceFilter->Pin(), PinOf(effect.Get(), PINDIR_INPUT).Get(), nullptr);
    if (FAILED(connected[0])) return;
    connected[1] = graph->ConnectDirect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), sinkFilter->Pin(), nullptr);
    built = SUCCEEDED(connected[1]) && SUCCEEDED(Unclock(graph.Get()));
    control = effect.As<IEffectControl>(IID_IEffectControl);
  }
  ~PushGraph() {
    if (graph) StopGraph(graph.Get());
    control.Reset();
    graph.Reset();
    effect.Reset();
    sink.Reset();
    source.Reset();
  }
  PushGraph(const PushGraph&) = delete;
  PushGraph& operator=(const PushGraph&) = delete;

  // Arms the compensation of the next stream: one start and stop applies the
  // switches it follows (the exciters alone delay by 1024 frames, with the
  // limiter by 1536).
  HRESULT Prime(uint32_t compensation) {
    if (compensation != kFullCompensation) control->put_LimitOn(0);
    if (compensation == 0) return S_OK;  // a new filter's first stream
    ComRef<IMediaControl> media = graph.As<IMediaControl>(IID_IMediaControl);
    HRESULT hr = media->Pause();
    if (FAILED(hr)) return hr;
    return media->Stop();
  }
  HRESULT Run() { return graph.As<IMediaControl>(IID_IMediaControl)->Run(); }

  HRESULT Push(const std::vector<uint8_t>& data, bool discontinuity, bool syncPoint, REFERENCE_TIME start) {
    SourceSample s;
    s.data = data;
    s.discontinuity = discontinuity;
    s.syncPoint = syncPoint;
    s.hasTime = true;
    s.start = start;
    s.stop = start + kTimeStep;
    s.hasMediaTime = true;
    s.mediaStart = start / kTimeStep;
    s.mediaStop = s.mediaStart + 1;
    return sourceFilter->Pin()->Push(s);
  }

  static constexpr LONG kSourceBuffers = 4;
  static constexpr REFERENCE_TIME kTimeStep = 1000000;

  ComRef<IGraphBuilder> graph;
  ComRef<IBaseFilter> source;
  ComRef<IBaseFilter> effect;
  ComRef<IBaseFilter> sink;
  ComRef<IEffectControl> control;
  TestSourceFilter* sourceFilter = nullptr;
  TestSinkFilter* sinkFilter = nullptr;
  EffectFilter* raw = nullptr;
  FailingAllocator* allocator = nullptr;  // owned by the sink's pin
  HRESULT connected[2] = {E_FAIL, E_FAIL};
  bool built = false;
};

const CMediaType kStereo16 = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
constexpr uint32_t kStereo16Align = 4;
constexpr uint32_t kExampleFrames = 4410;
constexpr LONG kExampleBuffer = kExampleFrames * kStereo16Align;

veltrane::ParamBlock ParamsFor(uint32_t compensation) {
  veltrane::ParamBlock block = veltrane::FindPreset(0)->params;
  if (compensation != kFullCompensation) block[veltrane::kLimitOn] = 0.0f;
  return block;
}

// One sample the source pushes and what must come out of it.
struct Push {
  uint32_t frames;
  bool discontinuity;
  bool syncPoint;
};
struct Delivered {
  uint32_t frames;
  bool discontinuity;
  bool syncPoint;
  int32_t timesOfPush;  // index of the push whose times it carries, or -1 for none
};
struct StreamCase {
  const char* name;
  uint32_t compensation;
  std::vector<Push> pushes;
  std::vector<Delivered> delivered;
};

const StreamCase kStreamCases[] = {
    // The discard eats 1024 frames of the first sample, the rest of the same
    // sample fills the same output sample, which carries the sample's times.
    {"FirstSampleAfterTheDiscard",
     kEqCompensation,
     {{4410, true, false}, {4410, false, false}, {4410, false, false}},
     {{3386, true, false, 0}, {4410, false, false, -1}, {4410, false, false, -1}}},
    // Samples 0 and 1 are discarded whole and sample 2 partly: the marks and
    // times wait for the first output with data. Sample 1's sync point is one of them.
    {"MarksOfDiscardedSamplesWaitForData",
     kEqCompensation,
     {{441, true, false}, {441, false, true}, {441, false, false}, {441, false, true}, {441, false, false}},
     {{299, true, true, 0}, {441, false, true, -1}, {441, false, false, -1}}},
    // Only the first output after each discontinuity is stamped; a sample
    // with times but no discontinuity passes none on.
    {"TimesOnlyAfterADiscontinuity",
     0,
     {{4410, false, false}, {4410, true, false}, {4410, false, true}, {2205, true, false}, {4410, false, false}},
     {{4410, false, false, -1},
      {4410, true, false, 1},
      {4410, false, true, -1},
      {2205, true, false, 3},
      {4410, false, false, -1}}},
    // With the limiter's 512 frames as well, the first sample is all discarded.
    {"FullCompensation",
     kFullCompensation,
     {{1000, true, false}, {1000, false, false}, {1000, false, false}},
     {{464, true, false, 0}, {1000, false, false, -1}}},
};

class FilterStreamingTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FilterStreamingTest, SamplesMarksAndTimesAsTheSourceSentThem) {
  const StreamCase& c = GetParam();
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built) << std::hex << g.connected[0] << " " << g.connected[1];
  ASSERT_EQ(S_OK, g.Prime(c.compensation));
  ASSERT_TRUE(SUCCEEDED(g.Run()));

  ReferenceStream reference(EngineFormat(kStereo16), ParamsFor(c.compensation));
  if (c.compensation != 0) reference.Prime();
  ASSERT_TRUE(reference.Open());
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < c.pushes.size(); ++i) {
    const Push& p = c.pushes[i];
    const std::vector<uint8_t> data = SignalBytes(16, 2, 44100, p.frames, static_cast<uint32_t>(100 + i));
    ASSERT_EQ(S_OK, g.Push(data, p.discontinuity, p.syncPoint, static_cast<REFERENCE_TIME>(i) * PushGraph::kTimeStep))
        << "push " << i;
    const std::vector<uint8_t> part =
        reference.Sample(data.data(), data.size(), p.discontinuity, kExampleFrames * kBufferFactor);
    expected.insert(expected.end(), part.begin(), part.end());
  }

  const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
  ASSERT_EQ(c.delivered.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const Delivered& d = c.delivered[i];
    const ReceivedSample& s = samples[i];
    EXPECT_EQ(d.frames * kStereo16Align, s.data.size()) << "output " << i;
    EXPECT_EQ(d.discontinuity, s.discontinuity) << "output " << i;
    EXPECT_EQ(d.syncPoint, s.syncPoint) << "output " << i;
    if (d.timesOfPush < 0) {
      EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s.timeResult) << "output " << i;
      EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s.mediaTimeResult) << "output " << i;
    } else {
      const REFERENCE_TIME start = d.timesOfPush * PushGraph::kTimeStep;
      EXPECT_EQ(S_OK, s.timeResult) << "output " << i;
      EXPECT_EQ(start, s.start) << "output " << i;
      EXPECT_EQ(start + PushGraph::kTimeStep, s.stop) << "output " << i;
      EXPECT_EQ(S_OK, s.mediaTimeResult) << "output " << i;
      EXPECT_EQ(d.timesOfPush, s.mediaStart) << "output " << i;
      EXPECT_EQ(d.timesOfPush + 1, s.mediaStop) << "output " << i;
    }
    EXPECT_EQ(kExampleBuffer * kBufferFactor, s.bufferSize) << "output " << i;
  }
  EXPECT_TRUE(SameStream(expected, g.sinkFilter->Pin()->Bytes(), 16));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterStreamingTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A downstream pin that refuses a sample ends Receive with its code at once;
// the rest of the input sample goes nowhere, and the next sample streams on.
TEST(FilterDelivery, FailureStopsReceiveWithTheDownstreamCode) {
  for (const uint32_t compensation : {0u, kEqCompensation}) {
    SCOPED_TRACE(compensation);
    PushGraph g(kStereo16, kExampleBuffer);
    ASSERT_TRUE(g.built);
    ASSERT_EQ(S_OK, g.Prime(compensation));
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    const std::vector<uint8_t> data = SignalBytes(16, 2, 44100, kExampleFrames);

    g.sinkFilter->Pin()->SetReceiveResult(E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, g.Push(data, true, false, 0));
    EXPECT_EQ(1u, g.sinkFilter->Pin()->Samples().size());

    g.sinkFilter->Pin()->SetReceiveResult(S_OK);
    EXPECT_EQ(S_OK, g.Push(data, false, false, PushGraph::kTimeStep));
    const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ((kExampleFrames - compensation) * kStereo16Align, samples[0].data.size());
    EXPECT_EQ(kExampleFrames * kStereo16Align, samples[1].data.size());
  }
}

// Output buffers of a quarter of an input sample: each input sample is spread
// over several output samples, so a failure in the middle of the loop can be
// seen to stop it. Whatever failed, Receive returns its code at once, the
// rest of the input sample is dropped (the engine never sees it), and the next
// sample streams on from where the engine stopped.
struct DeliveryFailureCase {
  const char* name;
  bool sinkRefuses;       // else the allocator refuses a buffer
  int32_t buffersBefore;  // buffers the allocator hands out before refusing
  uint32_t samplesSeen;   // samples the sink saw of the failing input sample
  bool reachesEngine;     // false: refused before the engine saw a frame
  HRESULT result;
};

const DeliveryFailureCase kDeliveryFailureCases[] = {
    {"SinkRefusesTheFirstSample", true, -1, 1, true, E_ACCESSDENIED},
    {"NoBufferForTheFirstPass", false, 0, 0, false, E_OUTOFMEMORY},
    {"NoBufferForTheThirdPass", false, 2, 2, true, VFW_E_TIMEOUT},
};

class FilterDeliveryFailureTest : public ::testing::TestWithParam<DeliveryFailureCase> {};

TEST_P(FilterDeliveryFailureTest, StopsReceiveAtOnceAndTheNextSampleStreamsOn) {
  const DeliveryFailureCase& c = GetParam();
  constexpr LONG kGrant = kExampleBuffer / 4 / kStereo16Align * kStereo16Align;
  constexpr uint32_t kGrantFrames = kGrant / kStereo16Align;
  for (const uint32_t compensation : {0u, kEqCompensation}) {
    SCOPED_TRACE(compensation);
    PushGraph g(kStereo16, kExampleBuffer, kGrant);
    ASSERT_TRUE(g.built) << std::hex << g.connected[0] << " " << g.connected[1];
    ASSERT_EQ(S_OK, g.Prime(compensation));
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    const std::vector<uint8_t> first = SignalBytes(16, 2, 44100, kExampleFrames, 21);
    const std::vector<uint8_t> second = SignalBytes(16, 2, 44100, kExampleFrames, 22);

    if (c.sinkRefuses) {
      g.sinkFilter->Pin()->SetReceiveResult(c.result);
    } else {
      g.allocator->FailAfter(c.buffersBefore, c.result);
    }
    EXPECT_EQ(c.result, g.Push(first, true, false, 0));
    EXPECT_EQ(c.samplesSeen, g.sinkFilter->Pin()->Samples().size());

    g.sinkFilter->Pin()->SetReceiveResult(S_OK);
    g.allocator->FailAfter(-1, S_OK);
    EXPECT_EQ(S_OK, g.Push(second, false, false, PushGraph::kTimeStep));

    // The engine consumed the discarded frames and those of every output
    // sample it filled, nothing more of the failing sample; a sample refused
    // before the engine saw it leaves the discard to the next one.
    ReferenceStream reference(EngineFormat(kStereo16), ParamsFor(compensation));
    if (compensation != 0) reference.Prime();
    ASSERT_TRUE(reference.Open());
    std::vector<uint8_t> expected;
    uint32_t secondFrames = kExampleFrames - compensation;
    if (c.reachesEngine) {
      const size_t consumed = static_cast<size_t>(compensation + c.samplesSeen * kGrantFrames) * kStereo16Align;
      expected = reference.Sample(first.data(), consumed, true, kGrantFrames);
      secondFrames = kExampleFrames;
    }
    const std::vector<uint8_t> rest = reference.Sample(second.data(), second.size(), false, kGrantFrames);
    expected.insert(expected.end(), rest.begin(), rest.end());
    const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
    const size_t secondSamples = (secondFrames + kGrantFrames - 1) / kGrantFrames;
    ASSERT_EQ(c.samplesSeen + secondSamples, samples.size());
    for (const ReceivedSample& s : samples) EXPECT_EQ(kGrant, s.bufferSize);
    EXPECT_TRUE(SameStream(expected, g.sinkFilter->Pin()->Bytes(), 16));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterDeliveryFailureTest, ::testing::ValuesIn(kDeliveryFailureCases),
                         [](const ::testing::TestParamInfo<DeliveryFailureCase>& info) { return info.param.name; });

// No output sample for the tail: EndOfStream returns the allocator's code and
// no end of stream goes downstream, also when part of the tail went out.
TEST(FilterDelivery, NoBufferForTheTailWithholdsTheEndOfStream) {
  struct TailCase {
    LONG grant;
    int32_t buffersBefore;
    uint32_t tailSamplesSeen;
  };
  const TailCase cases[] = {
      {0, 0, 0},     // not even the first tail sample
      {0, 1, 1},     // the whole tail went out; no buffer for the pass that ends it
      {1024, 2, 2},  // in the middle of a tail spread over samples of 256 frames
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.buffersBefore);
    PushGraph g(kStereo16, kExampleBuffer, c.grant > 0 ? c.grant : kExampleBuffer * kBufferFactor);
    ASSERT_TRUE(g.built);
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    ASSERT_EQ(S_OK, g.Push(SignalBytes(16, 2, 44100, kExampleFrames), true, false, 0));
    const size_t before = g.sinkFilter->Pin()->Samples().size();
    g.allocator->FailAfter(c.buffersBefore, E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, g.sourceFilter->Pin()->DeliverEndOfStream());
    EXPECT_EQ(0, g.sinkFilter->Pin()->EndOfStreamCount());
    EXPECT_EQ(before + c.tailSamplesSeen, g.sinkFilter->Pin()->Samples().size());
  }
}

// The bytes after the last whole frame of a sample are dropped, the sample's
// loop ends, and the next sample starts on a frame boundary of its own.
struct PartialCase {
  const char* name;
  uint16_t formatTag;
  uint16_t channels;
  uint16_t bits;
  uint32_t compensation;
  uint32_t frames;
  uint32_t extraBytes;
};

const PartialCase kPartialCases[] = {
    {"Stereo16OneByte", WAVE_FORMAT_PCM, 2, 16, 0, 4410, 1},
    {"Stereo16ThreeBytesDuringTheDiscard", WAVE_FORMAT_PCM, 2, 16, kEqCompensation, 4410, 3},
    {"Stereo16DiscardedWhole", WAVE_FORMAT_PCM, 2, 16, kEqCompensation, 700, 2},
    {"MonoFloatTwoBytes", WAVE_FORMAT_IEEE_FLOAT, 1, 32, 0, 3000, 2},
    {"LessThanOneFrame", WAVE_FORMAT_PCM, 2, 16, 0, 0, 3},
    {"LessThanOneFrameDuringTheDiscard", WAVE_FORMAT_IEEE_FLOAT, 1, 32, kEqCompensation, 0, 3},
};

class FilterPartialFrameTest : public ::testing::TestWithParam<PartialCase> {};

TEST_P(FilterPartialFrameTest, TrailingPartialFrameIsDropped) {
  const PartialCase& c = GetParam();
  const CMediaType type = MakeAudioType(c.formatTag, c.channels, 44100, c.bits);
  const uint32_t align = static_cast<uint32_t>(c.channels) * c.bits / 8;
  const LONG buffer = static_cast<LONG>(kExampleFrames * align + align);
  PushGraph g(type, buffer);
  ASSERT_TRUE(g.built);
  ASSERT_EQ(S_OK, g.Prime(c.compensation));
  ASSERT_TRUE(SUCCEEDED(g.Run()));

  std::vector<uint8_t> ragged = SignalBytes(c.bits, c.channels, 44100, c.frames + 1, 5);
  ragged.resize(static_cast<size_t>(c.frames) * align + c.extraBytes);
  const std::vector<uint8_t> next = SignalBytes(c.bits, c.channels, 44100, kExampleFrames, 6);
  EXPECT_EQ(S_OK, g.Push(ragged, true, false, 0));
  EXPECT_EQ(S_OK, g.Push(next, false, false, PushGraph::kTimeStep));

  ReferenceStream reference(EngineFormat(type), ParamsFor(c.compensation));
  if (c.compensation != 0) reference.Prime();
  ASSERT_TRUE(reference.Open());
  const uint32_t capacity = static_cast<uint32_t>(buffer * kBufferFactor) / align;
  std::vector<uint8_t> whole(ragged.begin(), ragged.begin() + static_cast<std::ptrdiff_t>(c.frames) * align);
  std::vector<uint8_t> expected = reference.Sample(whole.data(), whole.size(), true, capacity);
  const std::vector<uint8_t> rest = reference.Sample(next.data(), next.size(), false, capacity);
  expected.insert(expected.end(), rest.begin(), rest.end());
  ASSERT_EQ((c.frames + kExampleFrames - c.compensation) * align, expected.size());
  EXPECT_TRUE(SameStream(expected, g.sinkFilter->Pin()->Bytes(), c.bits));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterPartialFrameTest, ::testing::ValuesIn(kPartialCases),
                         [](const ::testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

// End of stream: the tail passes, then the end of stream downstream. Tail
// samples carry no times and no marks.
struct EndCase {
  const char* name;
  uint32_t compensation;
  uint32_t framesBefore;              // one sample before the end, or none
  std::vector<uint32_t> tailSamples;  // frames of each tail sample delivered
};

const EndCase kEndCases[] = {
    // The whole tail in one sample; the pass after it returns the end quietly.
    {"NothingLeftToDiscard", 0, 4410, {1024}},
    // With the exciters and the limiter on, the tail covers their delay.
    {"AfterTheDiscard", kFullCompensation, 4410, {kFullCompensation}},
    // The first tail pass discards the 1024 frames and delivers an empty
    // sample; the next pass ends the tail.
    {"RightAfterTheStart", kEqCompensation, 0, {0}},
};

class FilterEndOfStreamTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(FilterEndOfStreamTest, TailThenEndOfStream) {
  const EndCase& c = GetParam();
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built);
  ASSERT_EQ(S_OK, g.Prime(c.compensation));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ReferenceStream reference(EngineFormat(kStereo16), ParamsFor(c.compensation));
  if (c.compensation != 0) reference.Prime();
  ASSERT_TRUE(reference.Open());

  size_t before = 0;
  if (c.framesBefore > 0) {
    const std::vector<uint8_t> data = SignalBytes(16, 2, 44100, c.framesBefore);
    ASSERT_EQ(S_OK, g.Push(data, true, true, 0));
    reference.Sample(data.data(), data.size(), true, kExampleFrames * kBufferFactor);
    before = g.sinkFilter->Pin()->Samples().size();
  }
  EXPECT_EQ(S_OK, g.sourceFilter->Pin()->DeliverEndOfStream());
  EXPECT_EQ(1, g.sinkFilter->Pin()->EndOfStreamCount());

  const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
  ASSERT_EQ(before + c.tailSamples.size(), samples.size());
  std::vector<uint8_t> tail;
  for (size_t i = 0; i < c.tailSamples.size(); ++i) {
    const ReceivedSample& s = samples[before + i];
    EXPECT_EQ(c.tailSamples[i] * kStereo16Align, s.data.size()) << "tail sample " << i;
    EXPECT_FALSE(s.discontinuity);
    EXPECT_FALSE(s.syncPoint);
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s.timeResult);
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s.mediaTimeResult);
    tail.insert(tail.end(), s.data.begin(), s.data.end());
  }
  EXPECT_TRUE(SameStream(reference.Tail(kExampleFrames * kBufferFactor), tail, 16));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterEndOfStreamTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// ---- lock order --------------------------------------------------------------------
// A downstream filter may ask our pins about the stream from the streaming
// thread while that thread holds our receive lock (a renderer asks for the
// stop position when the stream ends, a Receive asks the connection). Those
// answers must not need the filter lock, which a Stop or a flush on the
// application's thread holds while it waits for the streaming thread. The
// sink below holds the streaming thread inside its call until the other
// thread is inside ours, then asks: with a filter lock in the answer each
// case deadlocks every time.

// Polls until done() or the time is up.
bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds) {
  const DWORD deadline = GetTickCount() + milliseconds;
  while (!done()) {
    if (static_cast<int32_t>(deadline - GetTickCount()) <= 0) return false;
    Sleep(1);
  }
  return true;
}

// What a downstream filter asks our output pin on its streaming thread.
HRESULT AskOurOutputPin(IPin* ourOutput) {
  ComRef<IMediaSeeking> seeking;
  HRESULT hr = ourOutput->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
  if (FAILED(hr)) return hr;
  LONGLONG stop = 0;
  seeking->GetStopPosition(&stop);  // upstream has no answer; the asking is the point
  ComRef<IPin> peer;
  if (FAILED(hr = ourOutput->ConnectedTo(peer.Out()))) return hr;
  AM_MEDIA_TYPE type = {};
  if (FAILED(hr = ourOutput->ConnectionMediaType(&type))) return hr;
  FreeMediaType(type);
  return S_OK;
}

// The call on the application's thread must come back while the streaming
// thread asks; a deadlock cannot be unwound, so it ends the program loudly
// instead of hanging the suite.
void ExpectReturns(std::thread& call, std::atomic<bool>& returned, const char* what) {
  if (!WaitUntil([&] { return returned.load(); }, 10000)) {
    std::fprintf(stderr, "DEADLOCK: %s did not return within 10 s\n", what);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  call.join();
}

constexpr DWORD kAskDelayMs = 100;  // how long the other thread sits in our lock first

TEST(FilterLockOrder, StopWhileDownstreamEndOfStreamAsksOurSeeking) {
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_EQ(S_OK, g.Push(SignalBytes(16, 2, 44100, kExampleFrames), true, true, 0));
  ComRef<IPin> ourOutput = PinOf(g.effect.Get(), PINDIR_OUTPUT);
  CTransformInputPin* ourInput = g.raw->InputPin();
  std::atomic<bool> inEndOfStream{false};
  HRESULT asked = E_FAIL;
  g.sinkFilter->Pin()->OnEndOfStream([&] {
    inEndOfStream = true;
    // Stop has taken our filter lock once it has made our input inactive;
    // it then waits for the receive lock that this thread holds.
    WaitUntil([&] { return ourInput->CheckStreaming() == VFW_E_WRONG_STATE; }, 5000);
    Sleep(kAskDelayMs);
    asked = AskOurOutputPin(ourOutput.Get());
  });

  HRESULT endOfStream = E_FAIL;
  std::thread streaming([&] { endOfStream = g.sourceFilter->Pin()->DeliverEndOfStream(); });
  ASSERT_TRUE(WaitUntil([&] { return inEndOfStream.load(); }, 5000));
  std::atomic<bool> stopped{false};
  HRESULT stop = E_FAIL;
  std::thread application([&] {
    stop = g.effect->Stop();
    stopped = true;
  });
  ExpectReturns(application, stopped, "Stop during a downstream end of stream");
  streaming.join();
  EXPECT_EQ(S_OK, stop);
  EXPECT_EQ(S_OK, asked);
  EXPECT_EQ(S_OK, endOfStream);
  EXPECT_EQ(1, g.sinkFilter->Pin()->EndOfStreamCount());
  EXPECT_FALSE(g.raw->Engine().IsOpen());
}

// A flush while a Receive of ours is inside the sink: the sink's BeginFlush
// waits for that Receive to return (as a renderer does before it drops what
// it holds), and the Receive asks our output pin before it returns.
TEST(FilterLockOrder, FlushWhileDownstreamReceiveAsksOurPins) {
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ComRef<IPin> ourOutput = PinOf(g.effect.Get(), PINDIR_OUTPUT);
  ComRef<IPin> ourInputPin = PinOf(g.effect.Get(), PINDIR_INPUT);
  CTransformInputPin* ourInput = g.raw->InputPin();
  std::atomic<bool> inReceive{false};
  std::atomic<bool> receiveDone{false};
  HRESULT asked = E_FAIL;
  g.sinkFilter->Pin()->OnReceive([&] {
    if (inReceive.exchange(true)) return;  // the first sample only
    WaitUntil([&] { return ourInput->IsFlushing(); }, 5000);
    Sleep(kAskDelayMs);
    asked = AskOurOutputPin(ourOutput.Get());
    receiveDone = true;
  });
  g.sinkFilter->Pin()->OnBeginFlush([&] { WaitUntil([&] { return receiveDone.load(); }, 20000); });

  HRESULT pushed = E_FAIL;
  std::thread streaming([&] { pushed = g.Push(SignalBytes(16, 2, 44100, kExampleFrames), true, true, 0); });
  ASSERT_TRUE(WaitUntil([&] { return inReceive.load(); }, 5000));
  std::atomic<bool> flushed{false};
  HRESULT beginFlush = E_FAIL;
  std::thread application([&] {
    beginFlush = ourInputPin->BeginFlush();
    flushed = true;
  });
  ExpectReturns(application, flushed, "BeginFlush during a downstream Receive");
  streaming.join();
  EXPECT_EQ(S_OK, beginFlush);
  EXPECT_EQ(S_OK, asked);
  EXPECT_TRUE(SUCCEEDED(pushed));
  EXPECT_TRUE(receiveDone);
  EXPECT_EQ(S_OK, ourInputPin->EndFlush());
  EXPECT_EQ(1, g.sinkFilter->Pin()->BeginFlushCount());
  EXPECT_EQ(1, g.sinkFilter->Pin()->EndFlushCount());
}

// A Stop in the middle of a flush leaves the input flushing until the flush
// ends: samples that arrive after the next start but before the EndFlush the
// upstream pin still owes are still dropped.
TEST(FilterLockOrder, StopDuringAFlushKeepsTheFlushUntilItEnds) {
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ComRef<IPin> ourInputPin = PinOf(g.effect.Get(), PINDIR_INPUT);
  ASSERT_EQ(S_OK, ourInputPin->BeginFlush());
  ComRef<IMediaControl> media = g.graph.As<IMediaControl>(IID_IMediaControl);
  ASSERT_EQ(S_OK, media->Stop());
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  EXPECT_TRUE(g.raw->InputPin()->IsFlushing());
  const size_t before = g.sinkFilter->Pin()->Samples().size();
  EXPECT_EQ(S_FALSE, g.Push(SignalBytes(16, 2, 44100, kExampleFrames), true, true, 0));
  EXPECT_EQ(before, g.sinkFilter->Pin()->Samples().size());
  ASSERT_EQ(S_OK, ourInputPin->EndFlush());
  EXPECT_EQ(S_OK, g.Push(SignalBytes(16, 2, 44100, kExampleFrames), true, true, 0));
  EXPECT_EQ(before + 1, g.sinkFilter->Pin()->Samples().size());
}

// ---- media types and buffers in a graph ------------------------------------------

struct ReconnectCase {
  const char* name;
  bool sinkTakesOnly44100;
  bool accepted;
};

const ReconnectCase kReconnectCases[] = {
    {"DownstreamTakesTheNewRate", false, true},
    {"DownstreamRefusesTheNewRate", true, false},
};

constexpr uint32_t kFramesAt48000 = 4800;
constexpr LONG kBufferAt48000 = kFramesAt48000 * kStereo16Align;

class FilterReconnectTest : public ::testing::TestWithParam<ReconnectCase> {};

// A new input rate with the output connected: accepted when the downstream
// pin would take the same format at the new rate, and then the output is
// reconnected through the graph; refused otherwise, leaving the output as it was.
TEST_P(FilterReconnectTest, NewInputRateWithTheOutputConnected) {
  const ReconnectCase& c = GetParam();
  const CMediaType at48000 = MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16);
  PushGraph g(kStereo16, kExampleBuffer);
  if (c.sinkTakesOnly44100) g.sinkFilter->Pin()->AcceptOnly(kStereo16);
  ASSERT_TRUE(g.built);
  ComRef<IPin> input = PinOf(g.effect.Get(), PINDIR_INPUT);
  ComRef<IPin> output = PinOf(g.effect.Get(), PINDIR_OUTPUT);

  ASSERT_EQ(S_OK, g.graph->Disconnect(g.sourceFilter->Pin()));
  ASSERT_EQ(S_OK, g.graph->Disconnect(input.Get()));
  g.sourceFilter->Pin()->SetType(at48000);
  g.sourceFilter->Pin()->SetBuffers(PushGraph::kSourceBuffers, kBufferAt48000);
  const HRESULT hr = g.graph->ConnectDirect(g.sourceFilter->Pin(), input.Get(), nullptr);
  EXPECT_EQ(c.accepted, SUCCEEDED(hr)) << std::hex << hr;

  const uint32_t expectedRate = c.accepted ? 48000 : 44100;
  // The graph manager may carry the reconnection out on a thread of its own.
  uint32_t rate = 0;
  for (int32_t wait = 0; wait < 100; ++wait) {
    const CMediaType now = ConnectionTypeOf(output.Get());
    rate = WaveFormatOf(now) != nullptr ? WaveFormatOf(now)->nSamplesPerSec : 0;
    if (rate == expectedRate) break;
    Sleep(20);
  }
  EXPECT_EQ(expectedRate, rate);
  const CMediaType atSink = ConnectionTypeOf(g.sinkFilter->Pin());
  ASSERT_NE(nullptr, WaveFormatOf(atSink));
  EXPECT_EQ(expectedRate, WaveFormatOf(atSink)->nSamplesPerSec);
  WAVEFORMATEX reported{};
  ASSERT_EQ(S_OK, g.control->GetFormat(&reported, 1));
  EXPECT_EQ(expectedRate, reported.nSamplesPerSec);

  if (c.accepted) {
    // The engine follows at the next start, and the output buffers follow
    // the new upstream's, which the graph reconnected the output before
    // they were known.
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    UINT32 engineRate = 0;
    EXPECT_EQ(S_OK, g.control->get_SampleRate(&engineRate));
    EXPECT_EQ(48000u, engineRate);
    const std::vector<uint8_t> data = SignalBytes(16, 2, 48000, kFramesAt48000);
    EXPECT_EQ(S_OK, g.Push(data, true, false, 0));
    const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(kBufferAt48000 * kBufferFactor, samples[0].bufferSize);
    ReferenceStream reference(EngineFormat(at48000), veltrane::FindPreset(0)->params);
    ASSERT_TRUE(reference.Open());
    EXPECT_TRUE(SameStream(reference.Sample(data.data(), data.size(), true, kFramesAt48000 * kBufferFactor),
                           samples[0].data, 16));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterReconnectTest, ::testing::ValuesIn(kReconnectCases),
                         [](const ::testing::TestParamInfo<ReconnectCase>& info) { return info.param.name; });

// Output buffers are four times the upstream ones; a downstream connection
// whose buffers would be smaller than 512 bytes is refused.
struct BufferCase {
  LONG upstreamBytes;
  bool connects;
};

TEST(FilterBuffers, OutputBuffersAreFourTimesTheUpstreamOnesAndAtLeast512Bytes) {
  const BufferCase cases[] = {{4096, true}, {128, true}, {127, false}, {16, false}};
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.upstreamBytes);
    PushGraph g(kStereo16, c.upstreamBytes);
    ASSERT_TRUE(SUCCEEDED(g.connected[0])) << std::hex << g.connected[0];
    EXPECT_EQ(c.connects, SUCCEEDED(g.connected[1])) << std::hex << g.connected[1];
    EXPECT_EQ(c.connects, g.sinkFilter->Pin()->IsConnected());

    // The filter's own answer for an allocator of the runtime's.
    ComRef<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     allocator.OutVoid()));
    ALLOCATOR_PROPERTIES request{};
    request.cBuffers = 1;
    request.cbBuffer = 1;  // replaced by the upstream allocator's properties
    request.cbAlign = 1;
    const HRESULT hr = g.raw->DecideBufferSize(allocator.Get(), &request);
    EXPECT_EQ(c.connects ? S_OK : E_FAIL, hr);
    EXPECT_EQ(c.upstreamBytes * kBufferFactor, request.cbBuffer);
    EXPECT_EQ(PushGraph::kSourceBuffers, request.cBuffers);

    if (c.connects) {
      ComRef<IMemAllocator> granted;
      ASSERT_EQ(S_OK, g.sinkFilter->Pin()->GetAllocator(granted.Out()));
      ALLOCATOR_PROPERTIES props{};
      ASSERT_EQ(S_OK, granted->GetProperties(&props));
      EXPECT_EQ(c.upstreamBytes * kBufferFactor, props.cbBuffer);
    }
  }
}

// A host thread changes settings while the stream runs: the next sample the
// streaming thread processes is made with them.
TEST(FilterSettings, SetFromAnotherThreadWhileRunningReachTheAudio) {
  PushGraph g(kStereo16, kExampleBuffer);
  ASSERT_TRUE(g.built);
  ASSERT_TRUE(SUCCEEDED(g.Run()));

  constexpr int32_t kSamples = 10;
  constexpr int32_t kSwitchAfter = 5;
  std::mutex mutex;
  std::condition_variable changed;
  bool pausedForChange = false;
  bool changeDone = false;
  std::vector<std::vector<uint8_t>> pushed;
  std::vector<HRESULT> results;
  std::thread streaming([&] {
    for (int32_t i = 0; i < kSamples; ++i) {
      if (i == kSwitchAfter) {
        std::unique_lock<std::mutex> lock(mutex);
        pausedForChange = true;
        changed.notify_all();
        changed.wait(lock, [&] { return changeDone; });
      }
      pushed.push_back(SignalBytes(16, 2, 44100, kExampleFrames, static_cast<uint32_t>(i + 1)));
      results.push_back(g.Push(pushed.back(), i == 0, false, i * PushGraph::kTimeStep));
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return pausedForChange; });
  }
  // Bypass: from now on every sample comes out exactly as it went in.
  ComRef<IEffectControl> control = g.effect.As<IEffectControl>(IID_IEffectControl);
  EXPECT_EQ(S_OK, control->put_Bypass(1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    changeDone = true;
  }
  changed.notify_all();
  streaming.join();

  for (HRESULT hr : results) EXPECT_EQ(S_OK, hr);
  const std::vector<ReceivedSample> samples = g.sinkFilter->Pin()->Samples();
  ASSERT_EQ(static_cast<size_t>(kSamples), samples.size());
  for (int32_t i = 0; i < kSamples; ++i) {
    EXPECT_EQ(i >= kSwitchAfter, samples[i].data == pushed[i]) << "sample " << i;
  }
}

}  // namespace
