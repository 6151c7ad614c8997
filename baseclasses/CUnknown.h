#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <cstdint>

// The inner, non-delegating face of an aggregatable object. Its vtable has the
// same three slots as IUnknown, so an outer object can hold it as an IUnknown.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// CUnknown is the root of every COM object the server creates. It owns the
// object's reference count and knows its owning unknown: the outer object when
// aggregated, else itself. Interfaces implemented by derived classes forward
// QueryInterface/AddRef/Release to the owner (DECLARE_IUNKNOWN), so all faces
// of one object share one identity and one lifetime. Every live CUnknown is
// counted module-wide; DllCanUnloadNow reads that count.
class CUnknown : public INonDelegatingUnknown {
 public:
  // objectName is for diagnostics only and may be null; outer is the
  // controlling unknown when the object is aggregated, else null.
  CUnknown(LPCWSTR objectName, LPUNKNOWN outer);
  CUnknown(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* phr);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // The unknown that QueryInterface/AddRef/Release of every face go to.
  LPUNKNOWN GetOwner() const { return owner; }
  LPCWSTR ObjectName() const { return name; }

  // Number of CUnknown-derived objects alive in this module.
  static int32_t ObjectsActive() { return objectCount.load(); }

 protected:
  std::atomic<int32_t> m_cRef{0};

 private:
  const LPCWSTR name;
  const LPUNKNOWN owner;
  static std::atomic<int32_t> objectCount;
};

// Hands out an interface pointer with one added reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// The three IUnknown methods of a face, forwarded to the owning unknown.
#define DECLARE_IUNKNOWN                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
    return GetOwner()->QueryInterface(riid, ppv);                              \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override {                                  \
    return GetOwner()->AddRef();                                               \
  }                                                                            \
  ULONG STDMETHODCALLTYPE Release() override {                                 \
    return GetOwner()->Release();                                              \
  }
