#pragma once

#include <windows.h>

#include <unknwn.h>

#include "CFactoryTemplate.h"
#include "CUnknown.h"

// The class factory for one factory template. It is itself counted as a live
// object of the module (it derives from CUnknown), so the server never unloads
// under a factory a client still holds; LockServer adds a separate lock count.
class CClassFactory : public CUnknown, public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_POINTER for a null out; E_NOINTERFACE when aggregating with an
  // interface other than IUnknown; the creation function's failure (or
  // E_OUTOFMEMORY when it gives neither object nor code); else the new
  // object's answer to the interface query. The factory keeps no reference.
  HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  // Server locks held through LockServer, module-wide.
  static int32_t LockCount() { return lockCount.load(); }

 private:
  const CFactoryTemplate* const factoryTemplate;
  static std::atomic<int32_t> lockCount;
};
