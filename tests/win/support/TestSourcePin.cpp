/*
 * Offers one media type, settles the buffers with the allocator on connection, then sends samples
 * downstream one Push at a time. Type and buffer settings are read while connecting, so they come
 * first; Push then needs a connected pin with a committed allocator.
 */
#include "TestSourcePin.h"

#include <cstring>

TestSourcePin::TestSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Test source pin", filter, lock, phr, L"Output") {}

void TestSourcePin::SetType(const CMediaType& type) {
  CAutoLock lock(m_pLock);
  offered = type;
  IncrementTypeVersion();
}

void TestSourcePin::SetBuffers(LONG count, LONG size) {
  bufferCount = count;
  bufferSize = size;
}

HRESULT TestSourcePin::CheckMediaType(const CMediaType* type) {
  return *type == offered ? S_OK : S_FALSE;
}

HRESULT TestSourcePin::GetMediaType(int32_t position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(offered);
}

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = bufferCount;
  request->cbBuffer = bufferSize;
  if (request->cbAlign == 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked: with the default 16384, a grant of 8192 fails the
  // connection.
  return actual.cbBuffer < bufferSize ? E_FAIL : S_OK;
}

HRESULT TestSourcePin::Push(const SourceSample& sample) {
  IMediaSample* media = nullptr;
  // Without flags this waits while every buffer is still held downstream.
  HRESULT hr = GetDeliveryBuffer(&media, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  media->GetPointer(&data);
  if (static_cast<LONG>(sample.data.size()) > media->GetSize()) {
    media->Release();
    return E_INVALIDARG;
  }
  if (!sample.data.empty()) std::memcpy(data, sample.data.data(), sample.data.size());
  media->SetActualDataLength(static_cast<LONG>(sample.data.size()));
  media->SetDiscontinuity(sample.discontinuity ? TRUE : FALSE);
  media->SetSyncPoint(sample.syncPoint ? TRUE : FALSE);
  media->SetPreroll(sample.preroll ? TRUE : FALSE);
  REFERENCE_TIME start = sample.start;
  REFERENCE_TIME stop = sample.stop;
  // Null pointers clear the times, so a reused buffer does not carry over those of an earlier
  // sample.
  media->SetTime(sample.hasTime ? &start : nullptr, sample.hasTime ? &stop : nullptr);
  LONGLONG mediaStart = sample.mediaStart;
  LONGLONG mediaStop = sample.mediaStop;
  media->SetMediaTime(sample.hasMediaTime ? &mediaStart : nullptr, sample.hasMediaTime ? &mediaStop : nullptr);
  hr = Deliver(media);
  // Gives up only this reference; a receiver that keeps the sample holds its own.
  media->Release();
  return hr;
}
