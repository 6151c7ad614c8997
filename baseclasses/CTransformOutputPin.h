#pragma once

#include "CBaseOutputPin.h"
#include "CSeekingPassThru.h"

class CTransformFilter;

// The output pin of a CTransformFilter (id "Out"). It has no types of its
// own until the input is connected (E_UNEXPECTED): then its proposals are the
// filter's GetMediaType and its checks the filter's CheckTransform. Buffer
// sizing goes to the filter's DecideBufferSize. Seeking requests from
// downstream pass through to the pin upstream of the input.
class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int32_t position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 protected:
  CTransformFilter* const m_pTransformFilter;
  CSeekingPassThru m_seeking;
};
