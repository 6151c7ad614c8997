#include "CTransformOutputPin.h"

#include "CTransformFilter.h"
#include "CTransformInputPin.h"

namespace {

constexpr WCHAR kOutputPinId[] = L"Out";

}  // namespace

CTransformOutputPin::CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->FilterLock(), phr, pinName),
      m_pTransformFilter(filter),
      m_seeking(GetOwner(), filter) {}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::QueryId(LPWSTR* id) {
  return CopyIdText(kOutputPinId, id);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // Without an input type there is nothing to offer or check.
  CTransformInputPin* input = m_pTransformFilter->InputPin();
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  // The hook's result is ignored, so a failure there does not keep the base pin from
  // disconnecting.
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->InputPin();
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  // The input's type goes first and the candidate second; the input pin's check passes its
  // candidate first and this pin's current type second.
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  // The base goes first so that the hook runs only for a type the pin has accepted.
  const HRESULT hr = CBaseOutputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int32_t position, CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->InputPin();
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}
