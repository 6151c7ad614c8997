#pragma once

#include <windows.h>

#include "AMovieSetup.h"
#include "CUnknown.h"

// Creates one object of a class: outer is the aggregating unknown or null;
// on failure it returns null and may set *phr.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// One class the server offers: its name (the registry's default value), class
// id, creation function, optional module init routine and, for a filter, its
// registration record. A server keeps a constant table of these.
struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  bool IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};
