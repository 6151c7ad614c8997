#include "CTransformFilter.h"

#include <new>

#include "CAutoLock.h"
#include "CTransformInputPin.h"
#include "CTransformOutputPin.h"

namespace {

constexpr int32_t kPinCount = 2;

}  // namespace

CTransformFilter::CTransformFilter(LPCWSTR objectName, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

int32_t CTransformFilter::GetPinCount() {
  return kPinCount;
}

CTransformInputPin* CTransformFilter::CreateInputPin(HRESULT* phr) {
  return new (std::nothrow) CTransformInputPin(L"Transform input pin", this, phr, L"Input");
}

CTransformOutputPin* CTransformFilter::CreateOutputPin(HRESULT* phr) {
  return new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, phr, L"Output");
}

CBasePin* CTransformFilter::GetPin(int32_t n) {
  if (m_pInput == nullptr || m_pOutput == nullptr) {
    CAutoLock lock(&m_csFilter);
    if (m_pInput == nullptr && m_pOutput == nullptr) {
      HRESULT hr = S_OK;
      m_pInput = CreateInputPin(&hr);
      if (m_pInput != nullptr && SUCCEEDED(hr)) m_pOutput = CreateOutputPin(&hr);
      if (m_pInput == nullptr || m_pOutput == nullptr || FAILED(hr)) {
        // Both or neither: the next request tries again from scratch.
        delete m_pInput;
        m_pInput = nullptr;
        delete m_pOutput;
        m_pOutput = nullptr;
        return nullptr;
      }
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  const bool streaming =
      m_pInput != nullptr && m_pOutput != nullptr && m_pInput->IsConnected() && m_pOutput->IsConnected();
  if (!streaming) {
    m_bEOSDelivered = false;
    return CBaseFilter::Stop();
  }

  // Refuse new samples first, then decommit the output allocator so a
  // Receive waiting for a free buffer returns; only then can the receive lock
  // be taken without waiting on a stalled stream.
  m_pInput->Inactive();
  m_pOutput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  // Cleared only now: an end of stream that was under way until the receive
  // lock came free has set it, and belongs to the stream that just stopped.
  m_bEOSDelivered = false;
  const HRESULT hr = StopStreaming();
  m_State = State_Stopped;
  return hr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Paused) return S_OK;
  const bool inputConnected = m_pInput != nullptr && m_pInput->IsConnected();
  const bool outputConnected = m_pOutput != nullptr && m_pOutput->IsConnected();
  if (!inputConnected) {
    // Nothing will ever arrive: tell downstream at once so renderers complete.
    if (outputConnected && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = true;
    }
    return CBaseFilter::Pause();
  }
  if (!outputConnected) return CBaseFilter::Pause();

  const bool starting = m_State == State_Stopped;
  if (starting) {
    CAutoLock receiveLock(&m_csReceive);
    const HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  m_bSampleSkipped = false;
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) && starting) {
    // Activation failed (no allocator memory): leave the filter as it was.
    m_pInput->Inactive();
    if (m_pOutput->Allocator() != nullptr) m_pOutput->Inactive();
    CAutoLock receiveLock(&m_csReceive);
    StopStreaming();
    m_State = State_Stopped;
  }
  return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample* /*input*/, IMediaSample* /*output*/) {
  return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming() {
  return S_OK;
}

HRESULT CTransformFilter::StopStreaming() {
  return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*direction*/, IPin* /*pin*/) {
  return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*direction*/) {
  return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*receivePin*/) {
  return S_OK;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*type*/) {
  return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
  *output = nullptr;
  DWORD flags = 0;
  if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (input->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, flags);
  if (FAILED(hr)) return hr;

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  hr = input->GetTime(&start, &stop);
  if (hr == S_OK) {
    sample->SetTime(&start, &stop);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    sample->SetTime(&start, nullptr);
  } else {
    sample->SetTime(nullptr, nullptr);
  }
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  if (input->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
    sample->SetMediaTime(&mediaStart, &mediaStop);
  } else {
    sample->SetMediaTime(nullptr, nullptr);
  }
  sample->SetSyncPoint(input->IsSyncPoint() == S_OK ? TRUE : FALSE);
  // A sample after a dropped one breaks the stream for whoever is downstream.
  sample->SetDiscontinuity((input->IsDiscontinuity() == S_OK || m_bSampleSkipped) ? TRUE : FALSE);
  sample->SetPreroll(input->IsPreroll() == S_OK ? TRUE : FALSE);
  *output = sample;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  IMediaSample* output = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &output);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, output);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(output);
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = true;
    hr = S_OK;
  }
  output->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  m_bEOSDelivered = true;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput->DeliverNewSegment(start, stop, rate);
}
