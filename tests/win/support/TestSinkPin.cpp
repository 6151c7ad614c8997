/*
 * Records what reaches a renderer pin and lets a test steer its answers. Receive lets the base
 * class judge a sample, then copies its bytes, flags and times into a list that Samples and Bytes
 * read under the same mutex. The other stream calls are counted in atomics and passed to the base
 * class, except that end of stream is reported to the graph.
 */
#include "TestSinkPin.h"

#include "AudioMediaType.h"

TestSinkPin::TestSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Test sink pin", filter, lock, phr, L"Input") {}

TestSinkPin::~TestSinkPin() {
  if (failing != nullptr) failing->Release();
}

FailingAllocator* TestSinkPin::UseFailingAllocator() {
  // Later calls return the same allocator; the pin keeps its own reference until the destructor.
  if (failing == nullptr) failing = new FailingAllocator;
  return failing;
}

HRESULT STDMETHODCALLTYPE TestSinkPin::GetAllocator(IMemAllocator** allocator) {
  if (failing == nullptr) return CBaseInputPin::GetAllocator(allocator);
  if (allocator == nullptr) return E_POINTER;
  *allocator = failing;
  // The caller receives a reference of its own to release.
  failing->AddRef();
  return S_OK;
}

void TestSinkPin::AcceptOnly(const CMediaType& type) {
  acceptOnly = true;
  accepted = type;
}

HRESULT TestSinkPin::CheckMediaType(const CMediaType* type) {
  // The exact match replaces the audio check below instead of adding to it.
  if (acceptOnly) return *type == accepted ? S_OK : S_FALSE;
  return (*type->Type() == MEDIATYPE_Audio && WaveFormatOf(*type) != nullptr) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE TestSinkPin::Receive(IMediaSample* sample) {
  ReceivedSample seen;
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample != nullptr && sample->GetMediaType(&attached) == S_OK && attached != nullptr) {
    seen.hasMediaType = true;
    seen.mediaType = *attached;
    // GetMediaType hands over an allocated copy, which is freed here once seen has taken the type.
    DeleteMediaType(attached);
  }
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // A sample the base class turns away, as during a flush, is not recorded and does not reach the
  // hook.
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  seen.data.assign(data, data + sample->GetActualDataLength());
  seen.discontinuity = sample->IsDiscontinuity() == S_OK;
  seen.syncPoint = sample->IsSyncPoint() == S_OK;
  seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
  seen.mediaTimeResult = sample->GetMediaTime(&seen.mediaStart, &seen.mediaStop);
  seen.bufferSize = sample->GetSize();
  {
    // The lock ends before the hook runs, so a hook may call Samples or Bytes without deadlocking
    // on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(mutex);
    samples.push_back(std::move(seen));
  }
  if (receiveHook) receiveHook();
  return receiveResult;
}

HRESULT STDMETHODCALLTYPE TestSinkPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // An end of stream refused here is neither counted nor signalled.
  if (hr != S_OK) return hr;
  ++endOfStreams;
  if (endOfStreamHook) endOfStreamHook();
  // A renderer completes the stream for the graph manager.
  return m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
}

HRESULT STDMETHODCALLTYPE TestSinkPin::BeginFlush() {
  ++beginFlushes;
  const HRESULT hr = CBaseInputPin::BeginFlush();
  // By now the base class has marked the pin as flushing, so samples are refused even while the
  // hook holds this call.
  if (beginFlushHook) beginFlushHook();
  return hr;
}

HRESULT STDMETHODCALLTYPE TestSinkPin::EndFlush() {
  ++endFlushes;
  return CBaseInputPin::EndFlush();
}

HRESULT STDMETHODCALLTYPE TestSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ++newSegments;
  return CBaseInputPin::NewSegment(start, stop, rate);
}

std::vector<ReceivedSample> TestSinkPin::Samples() {
  std::lock_guard<std::mutex> guard(mutex);
  return samples;
}

std::vector<uint8_t> TestSinkPin::Bytes() {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<uint8_t> all;
  for (const ReceivedSample& sample : samples) all.insert(all.end(), sample.data.begin(), sample.data.end());
  return all;
}

void TestSinkPin::Clear() {
  std::lock_guard<std::mutex> guard(mutex);
  samples.clear();
  endOfStreams = 0;
  beginFlushes = 0;
  endFlushes = 0;
  newSegments = 0;
}
