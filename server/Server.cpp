// The COM server: the two classes it serves (the filter and its property
// page), the four exports and the module entry. Everything generic (class
// factories, object counting, registry keys, filter mapper) is ComServer's.
#include <windows.h>

#include "ComServer.h"
#include "filter/EffectFilter.h"
#include "panel/EffectPropertyPage.h"

namespace {

// The order is part of registration: the filter first, the page second;
// unregistration runs in reverse.
const CFactoryTemplate kTemplates[] = {
    {L"Veltrane 1.0", &CLSID_VeltraneFilter, EffectFilter::CreateInstance, nullptr, &EffectFilter::kSetupData},
    {L"Veltrane 1.0 Property Page", &CLSID_VeltranePropertyPage, veltrane::EffectPropertyPage::CreateInstance, nullptr,
     nullptr},
};
constexpr int32_t kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);

DWORD platformId = 0;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      DisableThreadLibraryCalls(module);
      ComServer::SetModule(module);
      OSVERSIONINFOW version = {};
      version.dwOSVersionInfoSize = sizeof version;
      if (GetVersionExW(&version)) platformId = version.dwPlatformId;
      ComServer::CallInitRoutines(kTemplates, kTemplateCount, TRUE);
      break;
    }
    case DLL_PROCESS_DETACH:
      ComServer::CallInitRoutines(kTemplates, kTemplateCount, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ComServer::GetClassObject(kTemplates, kTemplateCount, clsid, riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return ComServer::CanUnloadNow();
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return ComServer::RegisterServer(kTemplates, kTemplateCount);
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return ComServer::UnregisterServer(kTemplates, kTemplateCount);
}

}  // extern "C"
