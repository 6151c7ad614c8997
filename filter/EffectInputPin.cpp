/*
 * Forwards the input pin's format check and allocator announcement to the owning filter, which
 * makes both decisions.
 */
#include "filter/EffectInputPin.h"

#include "filter/EffectFilter.h"

EffectInputPin::EffectInputPin(EffectFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Effect input pin", filter, phr, L"Input"), effectFilter_(filter) {}

HRESULT EffectInputPin::CheckMediaType(const CMediaType* type) {
  return effectFilter_->CheckInputAndOutput(type);
}

HRESULT STDMETHODCALLTYPE EffectInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // The base class goes first; if it refuses the allocator, the output buffers are left untouched.
  const HRESULT hr = CTransformInputPin::NotifyAllocator(allocator, readOnly);
  if (FAILED(hr)) return hr;
  return effectFilter_->FitOutputBuffers(allocator);
}
