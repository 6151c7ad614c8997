/*
 * Turns a factory template into COM objects: CreateInstance runs the template's creation function,
 * then lets the new object answer the interface query. LockServer works on one static counter,
 * shared by all factories.
 */
#include "CClassFactory.h"

std::atomic<int32_t> CClassFactory::lockCount{0};

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CUnknown(L"Class factory", nullptr), factoryTemplate(factoryTemplate) {}

HRESULT STDMETHODCALLTYPE CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only hand its inner unknown to the outer one.
  if (outer != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* object = factoryTemplate->CreateInstance(outer, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // The creation function may return an object along with a failure; no reference is held yet, so
  // it is deleted directly.
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // Hold it across the query so a failed query deletes it.
  object->NonDelegatingAddRef();
  // Non-delegating calls reach the object itself; under aggregation the plain ones would go to the
  // outer unknown.
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
  if (lock != FALSE) {
    ++lockCount;
  } else if (lockCount > 0) {
    --lockCount;
  }
  // An unlock at zero changes nothing and still succeeds.
  return S_OK;
}
