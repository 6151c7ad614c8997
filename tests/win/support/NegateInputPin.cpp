/*
 * Counts stream calls on a transform input pin and settles its type check in two steps, the filter
 * first and then the connected output.
 */
#include "NegateInputPin.h"

NegateInputPin::NegateInputPin(CTransformFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Negate input pin", filter, phr, L"Input") {}

HRESULT NegateInputPin::CheckMediaType(const CMediaType* type) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(type);
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->OutputPin();
  if (output == nullptr || !output->IsConnected()) return S_OK;
  if (m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType()) == S_OK) return S_OK;
  return output->GetConnected()->QueryAccept(type);
}

HRESULT STDMETHODCALLTYPE NegateInputPin::Receive(IMediaSample* sample) {
  ++receiveCalls;
  const HRESULT hr = CTransformInputPin::Receive(sample);
  // Holds the latest result other than S_OK, S_FALSE included; a later success does not clear it.
  if (hr != S_OK) lastRefusal = hr;
  return hr;
}

HRESULT STDMETHODCALLTYPE NegateInputPin::EndOfStream() {
  ++endOfStreamCalls;
  return CTransformInputPin::EndOfStream();
}
