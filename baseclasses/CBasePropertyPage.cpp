#include "CBasePropertyPage.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

#include "ComServer.h"

namespace {

// Longest title a page loads from its string resource, terminator included.
constexpr int32_t kTitleCapacity = 256;

// Measuring creates the template under this procedure: it answers nothing, so
// the dialog manager does its default work only.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCWSTR objectName, LPUNKNOWN outer, int32_t dialogId, int32_t titleId)
    : CUnknown(objectName, outer), m_dialogId(dialogId), m_titleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // A frame that drops the page without deactivating it must not leave a
  // dialog whose procedure points at a deleted object.
  if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
  if (m_pPageSite != nullptr) m_pPageSite->Release();
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site != nullptr) {
    if (m_pPageSite != nullptr) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (m_pPageSite == nullptr) return E_UNEXPECTED;
  m_pPageSite->Release();
  m_pPageSite = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL /*modal*/) {
  if (rect == nullptr) return E_POINTER;
  if (m_hwnd != nullptr) return E_UNEXPECTED;
  // The dialog procedure learns the page from WM_INITDIALOG's parameter and
  // records the window there, before the page sees its first message.
  const HWND window = CreateDialogParamW(ComServer::Module(), MAKEINTRESOURCEW(m_dialogId), parent, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return E_OUTOFMEMORY;
  m_hwnd = window;
  const HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    DestroyWindow(window);
    m_hwnd = nullptr;
    return hr;
  }
  return Move(rect);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  if (FAILED(hr)) return hr;
  const HWND window = m_hwnd;
  DestroyWindow(window);
  m_hwnd = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::AllocTitle(LPOLESTR* title) const {
  *title = nullptr;
  WCHAR text[kTitleCapacity] = {};
  LoadStringW(ComServer::Module(), static_cast<UINT>(m_titleId), text, kTitleCapacity);
  const size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  memcpy(copy, text, bytes);
  *title = copy;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  LPOLESTR title = nullptr;
  const HRESULT hr = AllocTitle(&title);
  if (FAILED(hr)) return hr;
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = title;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  SIZE size = {};
  GetDialogSize(ComServer::Module(), m_dialogId, &size);
  info->size = size;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  // No objects: the frame is letting go, and so must the page.
  if (count == 0) return OnDisconnect();
  // The page edits exactly one object.
  if (count != 1) return E_UNEXPECTED;
  if (objects == nullptr) return E_POINTER;
  m_bDirty = false;
  return OnConnect(objects[0]);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Show(UINT command) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(command));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Move(LPCRECT rect) {
  if (rect == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::IsPageDirty() {
  return m_bDirty ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Apply() {
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = false;
  return hr;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Help(LPCOLESTR) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::TranslateAccelerator(MSG*) {
  return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDisconnect() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnActivate() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDeactivate() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnApplyChanges() {
  return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = true;
  if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

bool CBasePropertyPage::GetDialogSize(HINSTANCE module, int32_t dialogId, SIZE* size) {
  if (size == nullptr) return false;
  // A child dialog needs a parent; the desktop serves, and the dialog is
  // never shown (the template has no WS_VISIBLE) before it is destroyed.
  const HWND window = CreateDialogParamW(module, MAKEINTRESOURCEW(dialogId), GetDesktopWindow(), MeasureProc, 0);
  if (window == nullptr) return false;
  RECT bounds = {};
  GetWindowRect(window, &bounds);
  DestroyWindow(window);
  size->cx = bounds.right - bounds.left;
  size->cy = bounds.bottom - bounds.top;
  return true;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  if (message == WM_INITDIALOG) {
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    if (page != nullptr) page->m_hwnd = window;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (the font, the non-client setup) have no
  // page to go to.
  if (page == nullptr) return FALSE;
  const INT_PTR result = page->OnReceiveMessage(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    if (page->m_hwnd == window) page->m_hwnd = nullptr;
  }
  return result;
}
