#pragma once
// Creation function of the property page's factory template.
#include <windows.h>

#include "CUnknown.h"

CUnknown* CreatePropertyPage(LPUNKNOWN outer, HRESULT* phr);
