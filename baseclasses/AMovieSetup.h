#pragma once

#include <windows.h>

#include <dshow.h>

// Filter registration records, as the filter mapper takes them. A media type
// entry and a pin entry have exactly the layout of the mapper's REGPINTYPES and
// REGFILTERPINS, so arrays of them go to IFilterMapper2 unchanged; the filter
// record names the class, its friendly name, its merit and its pins.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

typedef AMOVIESETUP_MEDIATYPE* PAMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_PIN* PAMOVIESETUP_PIN;
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;
