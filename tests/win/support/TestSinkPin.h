#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "BaseClasses.h"
#include "FailingAllocator.h"

// What the sink saw of one sample.
struct ReceivedSample {
  std::vector<uint8_t> data;
  bool discontinuity = false;
  bool syncPoint = false;
  HRESULT timeResult = E_FAIL;  // GetTime's answer: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT mediaTimeResult = E_FAIL;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  LONG bufferSize = 0;
  bool hasMediaType = false;  // the sample carried a media type
  CMediaType mediaType;
};

// The input pin of TestSinkFilter: accepts any audio type with a wave format
// block (or exactly one type when the test sets it), records every sample and
// every stream call, and answers Receive with a result the test chooses.
class TestSinkPin : public CBaseInputPin {
 public:
  TestSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);
  ~TestSinkPin() override;

  void AcceptOnly(const CMediaType& type);
  void SetReceiveResult(HRESULT result) { receiveResult = result; }
  // Offers the upstream pin this allocator (set before connecting), so the
  // test can make output buffers run out; null when not used.
  FailingAllocator* UseFailingAllocator();
  // Code the test runs inside Receive (after the sample is recorded),
  // EndOfStream and BeginFlush, on the thread that calls them: to call back
  // upstream from a streaming thread or to hold a call at a chosen point.
  // Set before streaming starts.
  void OnReceive(std::function<void()> hook) { receiveHook = std::move(hook); }
  void OnEndOfStream(std::function<void()> hook) { endOfStreamHook = std::move(hook); }
  void OnBeginFlush(std::function<void()> hook) { beginFlushHook = std::move(hook); }

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  std::vector<ReceivedSample> Samples();
  // All received bytes, in order.
  std::vector<uint8_t> Bytes();
  int32_t EndOfStreamCount() const { return endOfStreams; }
  int32_t BeginFlushCount() const { return beginFlushes; }
  int32_t EndFlushCount() const { return endFlushes; }
  int32_t NewSegmentCount() const { return newSegments; }
  void Clear();

 private:
  std::mutex mutex;
  FailingAllocator* failing = nullptr;
  std::vector<ReceivedSample> samples;
  bool acceptOnly = false;
  CMediaType accepted;
  std::atomic<HRESULT> receiveResult{S_OK};
  std::atomic<int32_t> endOfStreams{0};
  std::atomic<int32_t> beginFlushes{0};
  std::atomic<int32_t> endFlushes{0};
  std::atomic<int32_t> newSegments{0};
  std::function<void()> receiveHook;
  std::function<void()> endOfStreamHook;
  std::function<void()> beginFlushHook;
};
