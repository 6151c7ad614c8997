#pragma once

#include <windows.h>

#include <cstdint>

#include "CFactoryTemplate.h"

// ComServer holds what an in-process server's exports need, over the server's
// table of factory templates: the module handle, class objects, the unload
// answer, and registration of each class (registry keys under
// HKEY_CLASSES_ROOT\CLSID, plus the filter mapper for templates with a filter
// record). Registry failures come back as HRESULTs of facility Win32.
class ComServer {
 public:
  // The module entry records its handle here (process attach).
  static void SetModule(HINSTANCE module);
  static HINSTANCE Module();
  // Calls every template's init routine (loading TRUE on attach, FALSE on detach).
  static void CallInitRoutines(const CFactoryTemplate* templates, int32_t count, BOOL loading);

  // E_POINTER for a null out; E_NOINTERFACE unless riid is IUnknown or
  // IClassFactory; CLASS_E_CLASSNOTAVAILABLE for a class id without a
  // template; E_OUTOFMEMORY; else S_OK with a factory for the template.
  static HRESULT GetClassObject(const CFactoryTemplate* templates, int32_t count, REFCLSID clsid, REFIID riid,
                                void** ppv);
  // S_FALSE while any object of the module lives or the server is locked, else S_OK.
  static HRESULT CanUnloadNow();

  // For each template in order: HKCR\CLSID\{id} = name, InprocServer32 =
  // module path with ThreadingModel "Both"; for a filter, Unregister and
  // Register through its IAMovieSetup. Stops at the first failure.
  static HRESULT RegisterServer(const CFactoryTemplate* templates, int32_t count);
  // For each template in reverse: IAMovieSetup::Unregister for a filter,
  // then the class key with all its subkeys. Stops at the first failure.
  static HRESULT UnregisterServer(const CFactoryTemplate* templates, int32_t count);

  ComServer() = delete;
};
