#pragma once

#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include <cstdint>

#include "CUnknown.h"

// CBasePropertyPage implements IPropertyPage for a page whose face is a child
// dialog built from a template in the module's resources. The property frame
// gives it a site, the objects to edit (SetObjects, which reaches OnConnect
// and OnDisconnect), and a parent window: Activate creates the dialog, Show
// and Move place it, Deactivate destroys it. Every message of the dialog goes
// to OnReceiveMessage. A page that edits its objects live never becomes dirty,
// so Apply has nothing to do; one that defers its changes calls SetDirty and
// does the work in OnApplyChanges. The page owns one reference to its site
// between SetPageSite(site) and SetPageSite(null), and its window between
// Activate and Deactivate.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // dialogId names the dialog template, titleId the string resource of the
  // page's title (an absent string gives an empty title).
  CBasePropertyPage(LPCWSTR objectName, LPUNKNOWN outer, int32_t dialogId, int32_t titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPropertyPage
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT command) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override;
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDirectory) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

  // Hooks for the derived page; the defaults succeed and do nothing.
  virtual HRESULT OnConnect(IUnknown* object);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  // Receives every message of the page's dialog, from WM_INITDIALOG (by then
  // the page window is known) to WM_NCDESTROY; the result is the dialog
  // procedure's.
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // The size in pixels of a dialog template once the dialog manager has
  // converted its dialog units with the template's font. False when the
  // template cannot be created.
  static bool GetDialogSize(HINSTANCE module, int32_t dialogId, SIZE* size);

 protected:
  // Marks the page as changed and tells the frame, which enables Apply.
  void SetDirty();
  // The page's title (the string resource titleId, empty when the module has
  // none) in memory from CoTaskMemAlloc, which the frame frees.
  HRESULT AllocTitle(LPOLESTR* title) const;

  HWND m_hwnd = nullptr;  // the page's dialog while active
  IPropertyPageSite* m_pPageSite = nullptr;
  bool m_bDirty = false;
  const int32_t m_dialogId;
  const int32_t m_titleId;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
