#include "CUnknown.h"

std::atomic<int32_t> CUnknown::objectCount{0};

CUnknown::CUnknown(LPCWSTR objectName, LPUNKNOWN outer)
    : name(objectName),
      // Not aggregated: the object is its own owner, seen through the
      // non-delegating vtable (laid out like IUnknown's).
      owner(outer != nullptr ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
  ++objectCount;
}

CUnknown::CUnknown(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* /*phr*/) : CUnknown(objectName, outer) {}

CUnknown::~CUnknown() {
  --objectCount;
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) {
    // The inner unknown: an aggregating outer object must get this one, not
    // its own delegating face back.
    return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(++m_cRef);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  const int32_t count = --m_cRef;
  if (count == 0) {
    // A destructor that hands out and drops a reference to itself must not
    // run the deletion a second time.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}
