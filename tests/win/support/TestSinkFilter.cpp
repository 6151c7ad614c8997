/*
 * Builds the filter around its single pin, both on one lock, and adds the renderer flags interface
 * to COM queries.
 */
#include "TestSinkFilter.h"

#include "TestGuids.h"

TestSinkFilter::TestSinkFilter(HRESULT* phr)
    : CBaseFilter(L"Test sink", nullptr, &lock, kClsidTestSink), pin(this, &lock, phr) {}

TestSinkFilter::~TestSinkFilter() = default;

HRESULT STDMETHODCALLTYPE TestSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // CBaseFilter does not answer for this interface; GetInterface also adds the caller's reference.
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* TestSinkFilter::GetPin(int32_t n) {
  return n == 0 ? &pin : nullptr;
}
