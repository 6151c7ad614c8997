#include "server/PageFactory.h"

// Until the page is part of the module its class can be asked for, but not
// created.
CUnknown* CreatePropertyPage(LPUNKNOWN /*outer*/, HRESULT* phr) {
  if (phr != nullptr) *phr = CLASS_E_CLASSNOTAVAILABLE;
  return nullptr;
}
