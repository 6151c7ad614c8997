#include "CTransformInputPin.h"

#include "CAutoLock.h"
#include "CTransformFilter.h"
#include "CTransformOutputPin.h"

namespace {

constexpr WCHAR kInputPinId[] = L"In";

}  // namespace

CTransformInputPin::CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), phr, pinName), m_pTransformFilter(filter) {}

HRESULT STDMETHODCALLTYPE CTransformInputPin::QueryId(LPWSTR* id) {
  return CopyIdText(kInputPinId, id);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(type);
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->OutputPin();
  if (output != nullptr && output->IsConnected()) {
    return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
  }
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(m_pTransformFilter->ReceiveLock());
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndOfStream() {
  CAutoLock lock(m_pTransformFilter->ReceiveLock());
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

// The flush calls go downstream with no lock of ours held: a downstream
// BeginFlush may wait for the Receive of ours in flight to return, and that
// Receive may be asking our pins something (seeking, the connection) on the
// way. The connection cannot change meanwhile: the upstream pin flushes only
// while connected, and disconnecting needs a stopped filter.
HRESULT STDMETHODCALLTYPE CTransformInputPin::BeginFlush() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // Refuse samples first, then let downstream drop what it holds, which also
  // frees a Receive of ours blocked in delivery.
  CBaseInputPin::BeginFlush();
  return m_pTransformFilter->BeginFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndFlush() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  {
    // A Receive that began before the flush must be over before downstream
    // leaves its flush, or stale data would follow the flush.
    CAutoLock receiveLock(m_pTransformFilter->ReceiveLock());
  }
  const HRESULT hr = m_pTransformFilter->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}
