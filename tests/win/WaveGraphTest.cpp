// The base classes inside the runtime's own graph: File Source (Async), the
// WAVE Parser the graph manager inserts, our test transform, the Sample
// Grabber and the Null Renderer, run unclocked to the end of the stream.
#include <gtest/gtest.h>
#include <qedit.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioMediaType.h"
#include "BaseClasses.h"
#include "ComRef.h"
#include "GraphTools.h"
#include "NegateFilter.h"
#include "SampleCollector.h"
#include "TestGuids.h"
#include "WavFile.h"

namespace {

constexpr uint16_t kChannels = 2;
constexpr uint32_t kSampleRate = 44100;
constexpr uint16_t kBits = 16;
constexpr uint32_t kFrames = 66150;  // 1.5 s: many parser samples, not a round buffer count
// An upper limit for a stalled graph, not the expected time: without a clock, the 1.5 s file runs
// as fast as the filters pass it on.
constexpr DWORD kTimeoutMs = 20000;

// Deterministic noise that includes both extremes of the 16-bit range.
std::vector<uint8_t> TestSignal() {
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * kChannels);
  uint32_t state = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // Takes the upper half of the state because the low bits of such a generator repeat after
    // short periods.
    samples[i] = static_cast<int16_t>(state >> 16);
  }
  // Negating -32768 gives 32768, which does not fit in 16 bits, so this is the one value where
  // negation needs a rule of its own. The two extremes fill the first frame, one per channel.
  samples[0] = INT16_MIN;
  samples[1] = INT16_MAX;
  std::vector<uint8_t> bytes(samples.size() * sizeof(int16_t));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// One file per process: ctest runs the cases of this program in parallel processes.
std::wstring TempWavePath() {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  return std::wstring(directory) + L"veltrane-baseclasses-" + std::to_wstring(GetCurrentProcessId()) + L".wav";
}

// File Source -> (WAVE Parser) -> NegateFilter -> Sample Grabber -> Null Renderer.
class WaveGraph {
 public:
  // Any early return leaves built false, and results of steps not reached stay at E_FAIL, so a
  // test has to check built before it uses the graph.
  explicit WaveGraph(const std::wstring& path) {
    graph = NewGraph();
    if (!graph) return;
    source = NewFileSource(path);
    if (!source) return;

    HRESULT hr = S_OK;
    negate = new NegateFilter(nullptr, &hr);
    // This reference is separate from the graph's, so the tests can read the filter's counters for
    // as long as the WaveGraph holds it. Release gives it back.
    negate->NonDelegatingAddRef();

    grabber = NewAudioGrabber(&collector);
    renderer = NewNullRenderer();
    if (!grabber || !renderer) return;

    if (FAILED(graph->AddFilter(source.Get(), L"Source"))) return;
    if (FAILED(graph->AddFilter(negate, L"Negate"))) return;
    if (FAILED(graph->AddFilter(grabber.Get(), L"Grabber"))) return;
    if (FAILED(graph->AddFilter(renderer.Get(), L"Renderer"))) return;
    // Connected from the source down, with all filters already in the graph, so each one knows its
    // input type before its output is connected.
    connectResults[0] = graph->Connect(PinOf(source.Get(), PINDIR_OUTPUT).Get(), PinOf(negate, PINDIR_INPUT).Get());
    connectResults[1] = graph->Connect(PinOf(negate, PINDIR_OUTPUT).Get(), PinOf(grabber.Get(), PINDIR_INPUT).Get());
    connectResults[2] =
        graph->Connect(PinOf(grabber.Get(), PINDIR_OUTPUT).Get(), PinOf(renderer.Get(), PINDIR_INPUT).Get());
    unclocked = Unclock(graph.Get());
    built = SUCCEEDED(connectResults[0]) && SUCCEEDED(connectResults[1]) && SUCCEEDED(connectResults[2]) &&
            SUCCEEDED(unclocked);
  }
  ~WaveGraph() { Release(); }
  WaveGraph(const WaveGraph&) = delete;
  WaveGraph& operator=(const WaveGraph&) = delete;

  // Stops streaming before it drops anything. The destructor needs this call: collector is
  // declared after grabber, so member destruction alone would end the collector while the grabber
  // could still refer to it. The null checks allow a half-built graph and a second call.
  void Release() {
    if (graph) StopGraph(graph.Get());
    renderer.Reset();
    grabber.Reset();
    source.Reset();
    graph.Reset();
    if (negate != nullptr) {
      negate->NonDelegatingRelease();
      negate = nullptr;
    }
  }

  HRESULT Rewind() { return ::Rewind(graph.Get()); }

  ComRef<IGraphBuilder> graph;
  ComRef<IBaseFilter> source;
  ComRef<IBaseFilter> grabber;
  ComRef<IBaseFilter> renderer;
  NegateFilter* negate = nullptr;
  SampleCollector collector;
  HRESULT connectResults[3] = {E_FAIL, E_FAIL, E_FAIL};
  HRESULT unclocked = E_FAIL;
  bool built = false;
};

class WaveGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the test creates a filter, so the later comparison allows for objects that were
    // already alive.
    objectsBefore = CUnknown::ObjectsActive();
    input = TestSignal();
    path = TempWavePath();
    const CMediaType type = MakeAudioType(WAVE_FORMAT_PCM, kChannels, kSampleRate, kBits);
    ASSERT_TRUE(WavFile::Write(path, *WaveFormatOf(type), input));
  }
  void TearDown() override { DeleteFileW(path.c_str()); }

  int32_t objectsBefore = 0;
  std::vector<uint8_t> input;
  std::wstring path;
};

// The inner scope destroys the WaveGraph before the object count is compared; with the graph still
// alive, its filter would be counted.
TEST_F(WaveGraphTest, FileRunsThroughTheFilterToEndOfStream) {
  {
    WaveGraph g(path);
    ASSERT_TRUE(g.built) << std::hex << g.connectResults[0] << " " << g.connectResults[1] << " " << g.connectResults[2]
                         << " " << g.unclocked;
    // The graph manager put a parser between the file source and our input.
    ComRef<IPin> upstream;
    ASSERT_EQ(S_OK, PinOf(g.negate, PINDIR_INPUT)->ConnectedTo(upstream.Out()));
    PIN_INFO info{};
    ASSERT_EQ(S_OK, upstream->QueryPinInfo(&info));
    EXPECT_FALSE(info.pFilter == g.source.Get());
    // QueryPinInfo hands out pFilter with a reference added, which the caller has to give back.
    // The check above is an EXPECT, so this line is reached even if it fails.
    info.pFilter->Release();

    EXPECT_EQ(EC_COMPLETE, RunToCompletion(g.graph.Get(), kTimeoutMs));
    EXPECT_EQ(S_OK, StopGraph(g.graph.Get()));
    const std::vector<uint8_t> output = g.collector.Bytes();
    ASSERT_EQ(input.size(), output.size());
    EXPECT_TRUE(output == NegateFilter::Negated(input));
    EXPECT_EQ(1, g.negate->startCount.load());
    EXPECT_EQ(1, g.negate->stopCount.load());
    EXPECT_FALSE(g.negate->overlapSeen.load());
    EXPECT_EQ(S_OK, g.negate->lastFailure.load());
  }
  // Graph, peers and our filter with its pins, allocators and enumerators are all gone.
  EXPECT_EQ(objectsBefore, CUnknown::ObjectsActive());
}

TEST_F(WaveGraphTest, StopRewindAndRunAgainDeliversTheWholeFileAgain) {
  WaveGraph g(path);
  ASSERT_TRUE(g.built);
  const std::vector<uint8_t> expected = NegateFilter::Negated(input);
  for (int32_t run = 1; run <= 3; ++run) {
    // The collector goes on appending across runs, so without this the second run would end with
    // the file in it twice.
    g.collector.Clear();
    ASSERT_EQ(S_OK, g.Rewind()) << "run " << run;
    EXPECT_EQ(EC_COMPLETE, RunToCompletion(g.graph.Get(), kTimeoutMs)) << "run " << run;
    EXPECT_EQ(S_OK, StopGraph(g.graph.Get()));
    const std::vector<uint8_t> output = g.collector.Bytes();
    EXPECT_EQ(expected.size(), output.size()) << "run " << run << ", samples grabbed " << g.collector.SampleCount();
    EXPECT_TRUE(output == expected) << "run " << run;
    EXPECT_EQ(run, g.negate->startCount.load());
    EXPECT_EQ(run, g.negate->stopCount.load());
  }
}

TEST_F(WaveGraphTest, SeekWhileRunningFlushesThroughTheFilter) {
  WaveGraph g(path);
  ASSERT_TRUE(g.built);
  ComRef<IMediaControl> control = g.graph.As<IMediaControl>(IID_IMediaControl);
  // Run may return S_FALSE while the change of state is still under way, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_EQ(S_OK, g.Rewind());
  ComRef<IMediaEvent> events = g.graph.As<IMediaEvent>(IID_IMediaEvent);
  LONG code = 0;
  ASSERT_EQ(S_OK, events->WaitForCompletion(kTimeoutMs, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(S_OK, control->Stop());
  EXPECT_GE(g.negate->flushCount.load(), 1);
  // Whatever came before the seek, everything after it is the whole file from the start.
  const std::vector<uint8_t> output = g.collector.Bytes();
  const std::vector<uint8_t> expected = NegateFilter::Negated(input);
  // Data grabbed before the seek comes first, so only the end is compared: with 10000 bytes from
  // before, output holds 274600 and the comparison starts at byte 10000. This size check keeps
  // that start from falling before the beginning.
  ASSERT_GE(output.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.end() - expected.size()));
}

TEST_F(WaveGraphTest, StopWhileRunningLeavesNothingBehind) {
  {
    WaveGraph g(path);
    ASSERT_TRUE(g.built);
    ComRef<IMediaControl> control = g.graph.As<IMediaControl>(IID_IMediaControl);
    // Nothing waits between Run and Stop, so a stop can arrive while data is only starting to
    // flow. Each start still has to be paired with exactly one stop.
    for (int32_t cycle = 0; cycle < 5; ++cycle) {
      ASSERT_TRUE(SUCCEEDED(control->Run()));
      EXPECT_EQ(S_OK, control->Stop());
    }
    EXPECT_EQ(5, g.negate->startCount.load());
    EXPECT_EQ(5, g.negate->stopCount.load());
    EXPECT_FALSE(g.negate->overlapSeen.load());
  }
  EXPECT_EQ(objectsBefore, CUnknown::ObjectsActive());
}

}  // namespace
