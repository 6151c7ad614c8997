// The base classes' connection, allocator, state and streaming paths, driven
// by our own test source and sink around the test transform inside the
// runtime's graph manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioMediaType.h"
#include "BaseClasses.h"
#include "ComRef.h"
#include "GraphTools.h"
#include "NegateFilter.h"
#include "NegateInputPin.h"
#include "TestSinkFilter.h"
#include "TestSourceFilter.h"

namespace {

// Checks a source, transform and sink chain from pin connection through streaming to teardown.
// Each test builds its own PushGraph, which sets the source's type and buffers and adds the
// filters but connects nothing, so pins can still be configured first. The input side has to
// connect before the output side, because the transform's output has no type to offer until its
// input has one. Streaming tests then run the graph, push samples at the source pin and compare
// what the sink pin recorded. Return codes are mostly compared exactly, since S_FALSE and S_OK
// mean different things on these paths.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kNewRate = 22050;
// Half of the 16384 bytes expected downstream, so a transform that only passed the upstream size
// on would fail the allocator test.
constexpr LONG kSourceBufferSize = 8192;
constexpr LONG kSourceBufferCount = 3;
// An upper limit, not a fixed delay: the wait ends as soon as the new type shows up at the sink.
constexpr DWORD kReconnectWaitMs = 5000;

// Copies the values in memory order, so 1, -2 becomes the bytes 01 00 FE FF. With the stereo type
// two values make one frame, which is why callers pass an even number of them.
std::vector<uint8_t> Pcm16(std::initializer_list<int16_t> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(int16_t));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// Test source -> NegateFilter -> test sink, all in one graph manager.
class PushGraph {
 public:
  explicit PushGraph(const CMediaType& sourceType) {
    HRESULT hr = S_OK;
    source = new TestSourceFilter(&hr);
    // This reference belongs to PushGraph and is given back in the destructor. It keeps the raw
    // pointer usable whatever references the graph takes or drops; the other two filters are held
    // the same way.
    source->NonDelegatingAddRef();
    // Type and buffer request must be in place before ConnectInput, because the connection is
    // negotiated from them.
    source->Pin()->SetType(sourceType);
    source->Pin()->SetBuffers(kSourceBufferCount, kSourceBufferSize);
    negate = new NegateFilter(nullptr, &hr);
    negate->NonDelegatingAddRef();
    sink = new TestSinkFilter(&hr);
    sink->NonDelegatingAddRef();
    graph = NewGraph();
    graph->AddFilter(source, L"Source");
    graph->AddFilter(negate, L"Negate");
    graph->AddFilter(sink, L"Sink");
    Unclock(graph.Get());
    control = graph.As<IMediaControl>(IID_IMediaControl);
  }
  // Streaming stops before anything is released. Both control and graph are interfaces of the same
  // graph manager, so both must go before it can be destroyed and let go of its filters;
  // PushGraph's own filter references go last.
  ~PushGraph() {
    if (control) control->Stop();
    control.Reset();
    graph.Reset();
    sink->NonDelegatingRelease();
    negate->NonDelegatingRelease();
    source->NonDelegatingRelease();
  }
  PushGraph(const PushGraph&) = delete;
  PushGraph& operator=(const PushGraph&) = delete;

  // ConnectDirect adds no filters in between, so a refusal by the pins comes back to the test
  // instead of being hidden by a converter. The null type leaves the choice to the pins.
  HRESULT ConnectInput() { return graph->ConnectDirect(source->Pin(), negate->GetPin(0), nullptr); }
  HRESULT ConnectOutput() { return graph->ConnectDirect(negate->GetPin(1), sink->Pin(), nullptr); }
  // Connects the input first and skips the output if that fails. Only S_OK counts, so another
  // success code also gives false.
  bool ConnectAll() { return ConnectInput() == S_OK && ConnectOutput() == S_OK; }
  // The cast is unchecked and relies on pin 0 being the NegateInputPin.
  NegateInputPin* Input() { return static_cast<NegateInputPin*>(negate->GetPin(0)); }
  CBasePin* Output() { return negate->GetPin(1); }

  TestSourceFilter* source = nullptr;
  NegateFilter* negate = nullptr;
  TestSinkFilter* sink = nullptr;
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
};

const CMediaType kStereo = MakeAudioType(WAVE_FORMAT_PCM, 2, kRate, 16);

TEST(TransformPinTest, ConnectionAgreesOneTypeAndReportsItOnBothSides) {
  PushGraph g(kStereo);
  // Before the input is connected the output has nothing to offer.
  ComRef<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, g.Output()->EnumMediaTypes(types.Out()));
  AM_MEDIA_TYPE* first = nullptr;
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, types->Next(1, &first, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_NE(S_OK, g.ConnectOutput());
  EXPECT_FALSE(g.Output()->IsConnected());

  ASSERT_EQ(S_OK, g.ConnectInput());
  ASSERT_EQ(S_OK, g.ConnectOutput());
  // The output proposes exactly the input type.
  types.Reset();
  ASSERT_EQ(S_OK, g.Output()->EnumMediaTypes(types.Out()));
  AM_MEDIA_TYPE* proposals[2] = {};
  // Asking for two types proves there is exactly one: S_FALSE says fewer than requested came back,
  // and the count is 1.
  EXPECT_EQ(S_FALSE, types->Next(2, proposals, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_TRUE(CMediaType(*proposals[0]) == kStereo);
  // Next hands ownership of the type to its caller, so the structure and its format block are
  // freed here.
  DeleteMediaType(proposals[0]);

  ComRef<IPin> peer;
  ASSERT_EQ(S_OK, g.Input()->ConnectedTo(peer.Out()));
  EXPECT_EQ(static_cast<IPin*>(g.source->Pin()), peer.Get());
  EXPECT_TRUE(ConnectionTypeOf(g.Input()) == kStereo);
  EXPECT_TRUE(ConnectionTypeOf(g.source->Pin()) == kStereo);
  EXPECT_TRUE(ConnectionTypeOf(g.Output()) == kStereo);
  EXPECT_TRUE(ConnectionTypeOf(g.sink->Pin()) == kStereo);
  // Pin ids for FindPin.
  ComRef<IPin> found;
  EXPECT_EQ(S_OK, g.negate->FindPin(L"In", found.Out()));
  EXPECT_EQ(static_cast<IPin*>(g.Input()), found.Get());
  EXPECT_EQ(S_OK, g.negate->FindPin(L"Out", found.Out()));
  EXPECT_EQ(static_cast<IPin*>(g.Output()), found.Get());
  // "In" is a prefix of "Input", so this shows that ids are matched whole.
  EXPECT_EQ(VFW_E_NOT_FOUND, g.negate->FindPin(L"Input", found.Out()));
}

TEST(TransformPinTest, RefusedTypesLeaveBothPinsUnconnected) {
  struct Case {
    const char* name;
    CMediaType type;
  };
  // The last case has an audio major type but no format block, so the format must be checked for
  // presence before it is read.
  const Case cases[] = {
      {"8-bit PCM", MakeAudioType(WAVE_FORMAT_PCM, 2, kRate, 8)},
      {"float", MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, kRate, 32)},
      {"no format block", CMediaType(&MEDIATYPE_Audio)},
  };
  for (const Case& c : cases) {
    PushGraph g(c.type);
    EXPECT_TRUE(FAILED(g.ConnectInput())) << c.name;
    ComRef<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g.Input()->ConnectedTo(peer.Out())) << c.name;
    EXPECT_EQ(nullptr, peer.Get()) << c.name;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g.source->Pin()->ConnectedTo(peer.Out())) << c.name;
    AM_MEDIA_TYPE none{};
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g.Input()->ConnectionMediaType(&none)) << c.name;
  }
}

TEST(TransformPinTest, AllocatorsAreAgreedOnEachConnection) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  // Upstream: the source's request reached the allocator the input pin was told about.
  ASSERT_NE(nullptr, g.Input()->Allocator());
  ALLOCATOR_PROPERTIES upstream{};
  ASSERT_EQ(S_OK, g.Input()->Allocator()->GetProperties(&upstream));
  // The upstream values must match the request exactly, 3 buffers of 8192 bytes, while downstream
  // only a minimum size is required.
  EXPECT_EQ(kSourceBufferCount, upstream.cBuffers);
  EXPECT_EQ(kSourceBufferSize, upstream.cbBuffer);
  // Downstream: the transform sized its own allocator (at least 16384, the test filter's floor).
  IMemAllocator* downstream = static_cast<CBaseOutputPin*>(g.Output())->Allocator();
  ASSERT_NE(nullptr, downstream);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(S_OK, downstream->GetProperties(&props));
  EXPECT_GE(props.cbBuffer, 16384);
  // The same pointer on both sides shows that the sink was told which allocator the output settled
  // on.
  EXPECT_EQ(downstream, g.sink->Pin()->Allocator());
}

TEST(TransformPinTest, SamplesKeepTheirPropertiesThroughTheTransform) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));

  // Sets every optional property at once. The four values are two stereo frames, which agrees with
  // the media times 44 to 46.
  SourceSample first;
  first.data = Pcm16({1, -2, 32767, -32768});
  first.discontinuity = true;
  first.syncPoint = true;
  first.hasTime = true;
  first.start = 1000;
  first.stop = 2000;
  first.hasMediaTime = true;
  first.mediaStart = 44;
  first.mediaStop = 46;
  // Sent between two samples with properties, so flags or times left over in a reused output
  // buffer would show up here.
  SourceSample plain;
  plain.data = Pcm16({100, 200});
  SourceSample timedSync;
  timedSync.data = Pcm16({-7, 7, 0, 0, 5, 5});
  timedSync.syncPoint = true;
  timedSync.hasTime = true;
  timedSync.start = 5000;
  timedSync.stop = 6000;
  for (const SourceSample* s : {&first, &plain, &timedSync}) ASSERT_EQ(S_OK, g.source->Pin()->Push(*s));

  // Read without waiting, so the test depends on delivery being complete when Push returns.
  const std::vector<ReceivedSample> got = g.sink->Pin()->Samples();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(NegateFilter::Negated(first.data), got[0].data);
  EXPECT_TRUE(got[0].discontinuity);
  EXPECT_TRUE(got[0].syncPoint);
  EXPECT_EQ(S_OK, got[0].timeResult);
  EXPECT_EQ(1000, got[0].start);
  EXPECT_EQ(2000, got[0].stop);
  EXPECT_EQ(S_OK, got[0].mediaTimeResult);
  EXPECT_EQ(44, got[0].mediaStart);
  EXPECT_EQ(46, got[0].mediaStop);

  EXPECT_EQ(NegateFilter::Negated(plain.data), got[1].data);
  EXPECT_FALSE(got[1].discontinuity);
  EXPECT_FALSE(got[1].syncPoint);
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, got[1].timeResult);
  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, got[1].mediaTimeResult);

  EXPECT_EQ(NegateFilter::Negated(timedSync.data), got[2].data);
  EXPECT_TRUE(got[2].syncPoint);
  EXPECT_EQ(S_OK, got[2].timeResult);
  EXPECT_EQ(5000, got[2].start);
}

TEST(TransformPinTest, EndOfStreamFlushAndSegmentReachDownstream) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  TestSourcePin* out = g.source->Pin();
  SourceSample sample;
  sample.data = Pcm16({1, 2, 3, 4});

  ASSERT_EQ(S_OK, out->DeliverBeginFlush());
  EXPECT_EQ(1, g.negate->flushCount.load());
  EXPECT_EQ(1, g.sink->Pin()->BeginFlushCount());
  // While flushing the transform drops samples without an error.
  EXPECT_EQ(S_FALSE, out->Push(sample));
  EXPECT_TRUE(g.sink->Pin()->Samples().empty());
  ASSERT_EQ(S_OK, out->DeliverEndFlush());
  EXPECT_EQ(1, g.sink->Pin()->EndFlushCount());
  // Reference times count 100 ns units, so this segment runs from 0 to one second.
  ASSERT_EQ(S_OK, out->DeliverNewSegment(0, 10000000, 1.0));
  EXPECT_EQ(1, g.sink->Pin()->NewSegmentCount());
  EXPECT_EQ(10000000, g.Input()->CurrentStopTime());

  EXPECT_EQ(S_OK, out->Push(sample));
  // A count of 1 after two pushes shows that the sample sent during the flush was discarded, not
  // held back and delivered later.
  EXPECT_EQ(1u, g.sink->Pin()->Samples().size());
  EXPECT_EQ(S_OK, out->DeliverEndOfStream());
  EXPECT_EQ(1, g.sink->Pin()->EndOfStreamCount());
}

TEST(TransformPinTest, StateChangesStartAndStopStreamingOncePerStream) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  struct Step {
    const char* name;
    HRESULT (STDMETHODCALLTYPE IMediaControl::*call)();
    int32_t starts;
    int32_t stops;
  };
  // The counts are running totals. Pausing a stopped graph already starts streaming, so the
  // following run adds nothing, and a second stop adds nothing either. Only running again after
  // the stop raises starts to 2.
  const Step steps[] = {
      {"pause", &IMediaControl::Pause, 1, 0},
      {"run", &IMediaControl::Run, 1, 0},
      {"pause again", &IMediaControl::Pause, 1, 0},
      {"run again", &IMediaControl::Run, 1, 0},
      {"stop", &IMediaControl::Stop, 1, 1},
      {"stop again", &IMediaControl::Stop, 1, 1},
      {"run from stopped", &IMediaControl::Run, 2, 1},
      {"stop", &IMediaControl::Stop, 2, 2},
  };
  for (const Step& step : steps) {
    // SUCCEEDED rather than S_OK, because Pause and Run may return S_FALSE while a state change is
    // still completing.
    ASSERT_TRUE(SUCCEEDED((g.control.Get()->*step.call)())) << step.name;
    EXPECT_EQ(step.starts, g.negate->startCount.load()) << step.name;
    EXPECT_EQ(step.stops, g.negate->stopCount.load()) << step.name;
  }
}

TEST(TransformPinTest, StoppedFilterRefusesSamplesAndConnectionChanges) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  // A sample of our own, offered straight to the stopped input pin.
  ComRef<IMemAllocator> allocator;
  ASSERT_EQ(S_OK, g.Input()->GetAllocator(allocator.Out()));
  // GetBuffer fails on an allocator that is not committed, and the graph has not been started, so
  // the test commits it itself.
  ASSERT_EQ(S_OK, allocator->Commit());
  ComRef<IMediaSample> sample;
  ASSERT_EQ(S_OK, allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0));
  EXPECT_EQ(VFW_E_WRONG_STATE, g.Input()->Receive(sample.Get()));
  EXPECT_EQ(VFW_E_WRONG_STATE, g.Input()->EndOfStream());
  // The buffer goes back before Decommit, which cannot free the memory while a sample is still
  // outstanding.
  sample.Reset();
  allocator->Decommit();

  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.Output()->Disconnect());
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.Input()->Disconnect());
  EXPECT_TRUE(g.Output()->IsConnected());
  ASSERT_EQ(S_OK, g.control->Stop());
  // Stopped, disconnecting works once and then reports there was nothing.
  EXPECT_EQ(S_OK, g.graph->Disconnect(g.Output()));
  EXPECT_EQ(S_FALSE, g.Output()->Disconnect());
  EXPECT_EQ(nullptr, static_cast<CBaseOutputPin*>(g.Output())->Allocator());
}

TEST(TransformPinTest, DeliveryFailureReachesTheSource) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  g.sink->Pin()->SetReceiveResult(E_FAIL);
  SourceSample sample;
  sample.data = Pcm16({9, 9});
  EXPECT_EQ(E_FAIL, g.source->Pin()->Push(sample));
  // S_FALSE is a success code, yet it must reach the source unchanged, as it tells the sender to
  // stop sending.
  g.sink->Pin()->SetReceiveResult(S_FALSE);
  EXPECT_EQ(S_FALSE, g.source->Pin()->Push(sample));
}

TEST(TransformPinTest, OutputBufferShortageFailsTheReceive) {
  PushGraph g(kStereo);
  // Must come before ConnectAll, since the allocator is chosen while the output connects.
  FailingAllocator* allocator = g.sink->Pin()->UseFailingAllocator();
  ASSERT_TRUE(g.ConnectAll());
  // The transform took the sink's allocator rather than making its own.
  EXPECT_EQ(static_cast<IMemAllocator*>(allocator), static_cast<CBaseOutputPin*>(g.Output())->Allocator());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // One buffer is granted and the next request times out. So the first push arrives, the second
  // returns VFW_E_TIMEOUT, and both the sample count and the buffer count stay at 1.
  allocator->FailAfter(1, VFW_E_TIMEOUT);
  SourceSample sample;
  sample.data = Pcm16({4, 4});
  EXPECT_EQ(S_OK, g.source->Pin()->Push(sample));
  EXPECT_EQ(VFW_E_TIMEOUT, g.source->Pin()->Push(sample));
  EXPECT_EQ(1u, g.sink->Pin()->Samples().size());
  EXPECT_EQ(1, allocator->BuffersHandedOut());
}

TEST(TransformPinTest, NewInputFormatReconnectsTheOutputThroughTheGraph) {
  PushGraph g(kStereo);
  ASSERT_TRUE(g.ConnectAll());
  const CMediaType slower = MakeAudioType(WAVE_FORMAT_PCM, 2, kNewRate, 16);
  // The graph's Disconnect breaks only the pin it is given, so both ends are disconnected. The
  // output stays connected at 44100 Hz, and the new 22050 Hz input is what forces its
  // reconnection.
  ASSERT_EQ(S_OK, g.graph->Disconnect(g.source->Pin()));
  ASSERT_EQ(S_OK, g.graph->Disconnect(g.Input()));
  g.source->Pin()->SetType(slower);
  ASSERT_EQ(S_OK, g.ConnectInput());
  EXPECT_EQ(1, g.negate->reconnectRequests.load());
  // The graph manager may reconnect on a thread of its own.
  const DWORD deadline = GetTickCount() + kReconnectWaitMs;
  // The signed difference keeps the timeout right when the tick count wraps: from 0xFFFFF000 the
  // deadline becomes 0x388, and subtracting still gives 5000. A timeout is not reported here but
  // by the expectations that follow.
  while (!(ConnectionTypeOf(g.sink->Pin()) == slower) && static_cast<int32_t>(deadline - GetTickCount()) > 0) {
    Sleep(10);
  }
  EXPECT_TRUE(ConnectionTypeOf(g.Output()) == slower);
  EXPECT_TRUE(ConnectionTypeOf(g.sink->Pin()) == slower);

  // And the reconnected chain streams.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  SourceSample sample;
  sample.data = Pcm16({3, -3});
  EXPECT_EQ(S_OK, g.source->Pin()->Push(sample));
  ASSERT_EQ(1u, g.sink->Pin()->Samples().size());
  EXPECT_EQ(NegateFilter::Negated(sample.data), g.sink->Pin()->Samples()[0].data);
}

TEST(TransformPinTest, EverythingIsFreedWithTheGraph) {
  // Comparing with a starting count instead of zero keeps objects that already exist from
  // affecting the result.
  const int32_t before = CUnknown::ObjectsActive();
  {
    PushGraph g(kStereo);
    ASSERT_TRUE(g.ConnectAll());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    SourceSample sample;
    sample.data = Pcm16({1, 2});
    EXPECT_EQ(S_OK, g.source->Pin()->Push(sample));
    // Declared after the graph, so it is destroyed first and the enumerator is gone before
    // PushGraph releases the filters.
    ComRef<IEnumPins> pins;
    ASSERT_EQ(S_OK, g.negate->EnumPins(pins.Out()));
    EXPECT_GT(CUnknown::ObjectsActive(), before);
  }
  EXPECT_EQ(before, CUnknown::ObjectsActive());
}

}  // namespace
