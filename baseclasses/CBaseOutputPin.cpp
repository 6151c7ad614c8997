#include "CBaseOutputPin.h"

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
  }
  if (m_pInputPin != nullptr) m_pInputPin->Release();
}

// The reference from QueryInterface is kept in m_pInputPin until BreakConnect or the destructor.
// Any query failure becomes E_NOINTERFACE, which the type negotiation reports in place of its
// generic error.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return E_NOINTERFACE;
  // Releasing first keeps a repeated check from leaking the earlier reference.
  if (m_pInputPin != nullptr) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*receivePin*/) {
  if (m_pInputPin == nullptr) return E_UNEXPECTED;
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  // The peer's wishes are a starting point; most pins have none.
  pin->GetAllocatorRequirements(&request);
  // A peer that answers E_NOTIMPL leaves the request zeroed; an alignment of 1 stands for no
  // constraint.
  if (request.cbAlign == 0) request.cbAlign = 1;

  // Sizes the candidate in *allocator and offers it to the peer; a refused
  // candidate is released.
  auto settle = [&](HRESULT hr) {
    if (SUCCEEDED(hr) && *allocator != nullptr) {
      // Each candidate starts from a fresh copy, so what DecideBufferSize changed for the peer's
      // allocator does not carry over to ours.
      ALLOCATOR_PROPERTIES props = request;
      hr = DecideBufferSize(*allocator, &props);
      if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    } else if (SUCCEEDED(hr)) {
      // Success without an allocator counts as a failure, so the fallback still gets its turn.
      hr = E_FAIL;
    }
    if (*allocator != nullptr) {
      (*allocator)->Release();
      *allocator = nullptr;
    }
    return hr;
  };

  // The peer's own allocator first, then ours.
  if (SUCCEEDED(settle(pin->GetAllocator(allocator)))) return S_OK;
  // The slot is null again here, and the argument fills it before settle reads it. If this fails
  // too, its error is the one returned.
  return settle(InitAllocator(allocator));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

// Also runs after failed connection attempts, when either pointer may be unset, so each is tested
// and then cleared. Calling it twice does no harm.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// GetBuffer fails on an allocator that is not committed, so this must precede the first
// GetDeliveryBuffer.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() {
  return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() {
  return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() {
  return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

// The peer's answer is passed back unchanged. S_FALSE is not a failure code, yet it means the
// sample was refused, for instance during a flush, so callers should compare with S_OK.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(start, stop, rate);
}
