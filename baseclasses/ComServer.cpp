/*
 * Backs a COM server's exports from one table of factory templates. Class requests search the
 * table and wrap the matching entry in a class factory, while registration walks it forwards and
 * unregistration walks it backwards. For each entry, registration writes the class keys before it
 * creates the object for filter setup; unregistration runs the setup first and deletes the keys
 * last. The helpers turn registry errors into HRESULTs, so each walk can stop at the first
 * failure, and entries already handled are not rolled back.
 */
#include "ComServer.h"

#include <dshow.h>

#include <new>
#include <string>

#include "CClassFactory.h"

namespace {

// Stays null until SetModule runs; Module() then looks the handle up on each call without storing
// it here.
HINSTANCE moduleHandle = nullptr;

constexpr int32_t kGuidTextLength = 39;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its terminator
constexpr DWORD kModulePathCapacity = MAX_PATH * 4;

// Builds the key path relative to HKEY_CLASSES_ROOT, so registering and unregistering address the
// same key. The buffer holds the 38 characters of the braced id plus the terminator.
std::wstring ClassKeyPath(const CLSID& clsid) {
  WCHAR text[kGuidTextLength] = {};
  StringFromGUID2(clsid, text, kGuidTextLength);
  return std::wstring(L"CLSID\\") + text;
}

HRESULT FromWin32(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT SetStringValue(HKEY key, LPCWSTR name, const std::wstring& value) {
  // REG_SZ sizes are in bytes and include the terminator: "Both" gives (4 + 1) * 2 = 10. A null
  // name sets the key's default value.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
  return FromWin32(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, const std::wstring& modulePath) {
  HKEY classKey = nullptr;
  HRESULT hr = FromWin32(RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKeyPath(*entry.m_ClsID).c_str(), 0, nullptr, 0,
                                         KEY_WRITE, nullptr, &classKey, nullptr));
  // No key was opened on this path, so there is nothing to close. Later failures fall through to
  // the closing calls instead.
  if (FAILED(hr)) return hr;
  hr = SetStringValue(classKey, nullptr, entry.m_Name);
  if (SUCCEEDED(hr)) {
    HKEY serverKey = nullptr;
    hr =
        FromWin32(RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr));
    if (SUCCEEDED(hr)) {
      hr = SetStringValue(serverKey, nullptr, modulePath);
      if (SUCCEEDED(hr)) hr = SetStringValue(serverKey, L"ThreadingModel", L"Both");
      RegCloseKey(serverKey);
    }
  }
  RegCloseKey(classKey);
  return hr;
}

// Deletes a key with everything below it (RegDeleteKey only removes leaves).
LONG DeleteKeyTree(HKEY parent, LPCWSTR name) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key);
  if (error != ERROR_SUCCESS) return error;
  for (;;) {
    WCHAR child[MAX_PATH] = {};
    // In and out parameter: the call replaces it with the length of the name found, so it must be
    // reset to the full capacity on every pass.
    DWORD length = MAX_PATH;
    // Always index 0: the list shrinks as children go.
    error = RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
    // Depth first: the child must be gone before the next pass, or index 0 would return the same
    // name again.
    error = DeleteKeyTree(key, child);
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
  }
  // Closes this handle before the delete, when the key has no children left.
  RegCloseKey(key);
  return RegDeleteKeyW(parent, name);
}

// Runs IAMovieSetup::Unregister (and then Register when registering) on a
// fresh instance of a filter class. A class that cannot be created on its own
// (it needs an owner, or lacks the interface) is no failure.
HRESULT RunMovieSetup(const CFactoryTemplate& entry, bool registering) {
  HRESULT hr = S_OK;
  CUnknown* object = entry.CreateInstance(nullptr, &hr);
  // A null object with hr still S_OK means that the allocation itself failed, hence E_OUTOFMEMORY.
  if (object == nullptr) {
    if (hr == E_NOINTERFACE || hr == VFW_E_NEED_OWNER) return S_OK;
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  // Takes a reference before anything else, so that every later path can dispose of the object
  // with the matching release, including the one where construction reported a failure.
  object->NonDelegatingAddRef();
  if (FAILED(hr)) {
    object->NonDelegatingRelease();
    return (hr == E_NOINTERFACE || hr == VFW_E_NEED_OWNER) ? S_OK : hr;
  }
  IAMovieSetup* setup = nullptr;
  hr = object->NonDelegatingQueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup));
  if (SUCCEEDED(hr)) {
    hr = setup->Unregister();
    // Register's result replaces Unregister's, so a failed removal of an earlier registration does
    // not stop a new one.
    if (registering) hr = setup->Register();
    setup->Release();
  } else if (hr == E_NOINTERFACE) {
    hr = S_OK;
  }
  object->NonDelegatingRelease();
  return hr;
}

// COM for the filter mapper; regsvr32 may call us without it.
class ComScope {
 public:
  // S_FALSE (COM already initialised on this thread) counts as success and still needs its
  // CoUninitialize. A failed call must not be balanced, so the destructor checks the flag.
  ComScope() : initialised(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (initialised) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  const bool initialised;
};

}  // namespace

void ComServer::SetModule(HINSTANCE module) {
  moduleHandle = module;
}

HINSTANCE ComServer::Module() {
  if (moduleHandle == nullptr) {
    // Not set by a module entry: the module this code is linked into.
    HMODULE self = nullptr;
    // The address of a variable in this module identifies the module. The reference count is left
    // unchanged, so the caller has no handle to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleHandle), &self);
    return self;
  }
  return moduleHandle;
}

void ComServer::CallInitRoutines(const CFactoryTemplate* templates, int32_t count, BOOL loading) {
  for (int32_t i = 0; i < count; ++i) {
    // The init routine is optional; entries without one are skipped.
    if (templates[i].m_lpfnInit != nullptr) templates[i].m_lpfnInit(loading, templates[i].m_ClsID);
  }
}

HRESULT ComServer::GetClassObject(const CFactoryTemplate* templates, int32_t count, REFCLSID clsid, REFIID riid,
                                  void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int32_t i = 0; i < count; ++i) {
    if (!templates[i].IsClassID(clsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // This temporary reference spans the query. On success the caller's own reference keeps the
    // factory alive after the release; on failure the release drops it.
    factory->NonDelegatingAddRef();
    const HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
    factory->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComServer::CanUnloadNow() {
  return (CUnknown::ObjectsActive() == 0 && CClassFactory::LockCount() == 0) ? S_OK : S_FALSE;
}

HRESULT ComServer::RegisterServer(const CFactoryTemplate* templates, int32_t count) {
  WCHAR path[kModulePathCapacity] = {};
  const DWORD length = GetModuleFileNameW(Module(), path, kModulePathCapacity);
  // A return equal to the capacity means the path was cut off, and a truncated path must not reach
  // the registry.
  if (length == 0 || length >= kModulePathCapacity) return HRESULT_FROM_WIN32(GetLastError());
  const std::wstring modulePath(path, length);
  // Lives until the function returns, so COM covers every filter's setup, including the early
  // return on failure.
  const ComScope com;
  for (int32_t i = 0; i < count; ++i) {
    HRESULT hr = WriteClassKeys(templates[i], modulePath);
    if (SUCCEEDED(hr) && templates[i].m_pAMovieSetup_Filter != nullptr) hr = RunMovieSetup(templates[i], true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ComServer::UnregisterServer(const CFactoryTemplate* templates, int32_t count) {
  const ComScope com;
  for (int32_t i = count - 1; i >= 0; --i) {
    HRESULT hr = S_OK;
    // Runs before the class keys go; if it fails, this entry's keys stay in place.
    if (templates[i].m_pAMovieSetup_Filter != nullptr) hr = RunMovieSetup(templates[i], false);
    if (FAILED(hr)) return hr;
    const LONG error = DeleteKeyTree(HKEY_CLASSES_ROOT, ClassKeyPath(*templates[i].m_ClsID).c_str());
    // A key that is already gone is what unregistering wants.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return FromWin32(error);
  }
  return S_OK;
}
