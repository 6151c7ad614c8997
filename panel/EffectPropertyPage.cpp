#include "panel/EffectPropertyPage.h"

#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <vector>

#include "ComServer.h"
#include "panel/EffectSetters.h"
#include "panel/GdiCanvas.h"
#include "panel/PageLayout.h"

namespace veltrane {

namespace {

// Mouse coordinates arrive as two 16-bit halves of lParam; above this a half
// is a negative position (left of or above the page, while the mouse is
// captured). The value itself still counts as positive.
constexpr int32_t kLargestPositiveHalf = 32768;
constexpr int32_t kHalfRange = 65536;

float MouseCoordinate(uint32_t half) {
  int32_t value = static_cast<int32_t>(half & 0xFFFFu);
  if (value > kLargestPositiveHalf) value -= kHalfRange;
  return static_cast<float>(value);
}

PanePoint MousePoint(LPARAM lParam) {
  const uint32_t bits = static_cast<uint32_t>(lParam);
  return PanePoint{MouseCoordinate(bits), MouseCoordinate(bits >> 16)};
}

// Long enough for any module path the loader can report (the longest
// extended-length path), so the file name is never lost to truncation before
// the help path is composed.
constexpr DWORD kModulePathCapacity = 32768;

static_assert(sizeof(PROPPAGEINFO) == 28 || sizeof(void*) != 4, "PROPPAGEINFO is 28 bytes in a 32-bit module");

}  // namespace

CUnknown* EffectPropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* hr) {
  CUnknown* page = new (std::nothrow) EffectPropertyPage(outer);
  if (page == nullptr && hr != nullptr) *hr = E_OUTOFMEMORY;
  return page;
}

EffectPropertyPage::EffectPropertyPage(LPUNKNOWN outer) : CBasePropertyPage(nullptr, outer, kDialogId, kTitleId) {
  std::vector<wchar_t> module(kModulePathCapacity, L'\0');
  const DWORD length = GetModuleFileNameW(ComServer::Module(), module.data(), kModulePathCapacity);
  if (length == 0 || length >= kModulePathCapacity) module[0] = L'\0';
  ComposeHelpPath(module.data(), helpPath_, kHelpPathCapacity);
}

EffectPropertyPage::~EffectPropertyPage() {
  // A frame that releases the page while its dialog still exists: WM_DESTROY
  // must reach this class, not the base class after this part is gone.
  if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
  behaviour_.DestroyPanel();
  if (control_ != nullptr) {
    control_->Release();
    control_ = nullptr;
  }
  UpdateHost();
}

void EffectPropertyPage::ComposeHelpPath(const wchar_t* moduleFileName, wchar_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = L'\0';
  if (moduleFileName == nullptr) moduleFileName = L"";
  // The directory part ends after the last backslash or colon; a bare name
  // has none.
  size_t directoryLength = 0;
  for (size_t i = 0; moduleFileName[i] != L'\0'; ++i) {
    if (moduleFileName[i] == L'\\' || moduleFileName[i] == L':') directoryLength = i + 1;
  }
  const size_t room = capacity - 1;
  const size_t keep = directoryLength < room ? directoryLength : room;
  wmemcpy(out, moduleFileName, keep);
  const size_t nameLength = wcslen(kHelpFileName);
  const size_t nameRoom = room - keep;
  const size_t name = nameLength < nameRoom ? nameLength : nameRoom;
  wmemcpy(out + keep, kHelpFileName, name);
  out[keep + name] = L'\0';
}

HRESULT STDMETHODCALLTYPE EffectPropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  LPOLESTR title = nullptr;
  HRESULT hr = AllocTitle(&title);
  if (FAILED(hr)) return hr;
  auto* help = static_cast<LPOLESTR>(CoTaskMemAlloc(kHelpBlockBytes));
  if (help == nullptr) {
    CoTaskMemFree(title);
    return E_OUTOFMEMORY;
  }
  static_assert(kHelpBlockBytes >= kHelpPathCapacity * sizeof(wchar_t), "the help block holds the help path");
  memset(help, 0, kHelpBlockBytes);
  wmemcpy(help, helpPath_, kHelpPathCapacity);

  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = title;
  info->pszHelpFile = help;
  info->pszDocString = nullptr;
  info->dwHelpContext = 0;
  info->size.cx = kPanelWidth;
  info->size.cy = kPanelHeight;
  SIZE measured = {};
  if (GetDialogSize(ComServer::Module(), m_dialogId, &measured)) info->size = measured;
  return S_OK;
}

HRESULT EffectPropertyPage::OnConnect(IUnknown* object) {
  if (object == nullptr) return E_POINTER;
  if (control_ != nullptr) OnDisconnect();
  IEffectControl* control = nullptr;
  if (FAILED(object->QueryInterface(IID_IEffectControl, reinterpret_cast<void**>(&control))) || control == nullptr) {
    return E_NOINTERFACE;
  }
  control_ = control;
  UpdateHost();
  if (m_hwnd != nullptr) {
    control_->RegisterNotify(m_hwnd, kNotifyId);
    RefreshFromFilter(0);
  }
  return S_OK;
}

HRESULT EffectPropertyPage::OnDisconnect() {
  if (control_ == nullptr) return E_UNEXPECTED;
  if (m_hwnd != nullptr) control_->RegisterNotify(m_hwnd, 0);
  IEffectControl* control = control_;
  control_ = nullptr;
  UpdateHost();
  control->Release();
  return S_OK;
}

bool EffectPropertyPage::CreatePanel() {
  auto* canvas = new (std::nothrow) GdiCanvas();
  if (canvas != nullptr) {
    // Without a skin nothing shows, but the widgets still work; the canvas
    // skips every drawing call.
    canvas->Attach(m_hwnd, layout::kSkinBitmapId);
    canvas->CreateFont();
  }
  return behaviour_.CreatePanel(canvas);
}

// The behaviour builds its widgets as part of CreatePanel.
void EffectPropertyPage::BuildControls() {}

void EffectPropertyPage::RefreshFromFilter(UINT32 code) {
  if (control_ == nullptr || m_hwnd == nullptr) return;
  if (code == 0 || code == kNotifyId) behaviour_.ReadFromHost();
  behaviour_.Draw();
}

void EffectPropertyPage::FilterHost::ReadParams(ParamBlock* out) {
  if (control_ != nullptr) control_->GetParams(out);
}

void EffectPropertyPage::FilterHost::SendLevel(ParamField field, float value) {
  const layout::LevelSetter setter = layout::LevelSetterFor(field);
  if (control_ != nullptr && setter != nullptr) (control_->*setter)(value);
}

void EffectPropertyPage::FilterHost::SendSwitch(ParamField field, bool on) {
  const layout::SwitchSetter setter = layout::SwitchSetterFor(field);
  if (control_ != nullptr && setter != nullptr) (control_->*setter)(on ? 1 : 0);
}

void EffectPropertyPage::FilterHost::ReadLevels(float* left, float* right) {
  if (control_ == nullptr) return;
  control_->get_PeakLeft(left);
  control_->get_PeakRight(right);
}

void EffectPropertyPage::OnDestroy(HWND window) {
  if (control_ != nullptr) control_->RegisterNotify(window, 0);
  KillTimer(window, kMeterTimerId);
  behaviour_.DestroyPanel();
  WinHelpW(window, helpPath_, HELP_QUIT, 0);
  m_hwnd = nullptr;
}

void EffectPropertyPage::OnPaint(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  behaviour_.Draw();
  EndPaint(window, &paint);
}

// The return value is the dialog procedure's. WM_INITDIALOG answers TRUE so
// the dialog manager gives the default control the focus, as for any dialog.
// Otherwise TRUE says the page has dealt with the message completely and the
// manager does nothing more with it (mouse, help, commands); FALSE lets the
// manager's own handling follow (paint, timer, destroy, anything else).
INT_PTR EffectPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      m_hwnd = window;
      if (control_ != nullptr) control_->RegisterNotify(window, kNotifyId);
      CreatePanel();
      RefreshFromFilter(0);
      SetTimer(window, kMeterTimerId, kMeterTimerMs, nullptr);
      return TRUE;
    case WM_DESTROY:
      OnDestroy(window);
      return FALSE;
    case WM_PAINT:
      OnPaint(window);
      return FALSE;
    case WM_HELP:
      WinHelpW(window, helpPath_, HELP_CONTEXT, kHelpContext);
      return TRUE;
    case WM_TIMER:
      if (wParam != kMeterTimerId) return FALSE;
      behaviour_.Tick();
      return FALSE;
    case WM_COMMAND:
      // The filter's notifications arrive here too and are swallowed: the
      // page shows what it sent itself and reads the filter's parameters
      // only when it is created, so a format change or a parameter load
      // while it is open is not shown until it is opened again. Answering
      // TRUE keeps the dialog manager from taking them for button commands.
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (behaviour_.MouseDown(MousePoint(lParam))) SetCapture(window);
      return TRUE;
    case WM_MOUSEMOVE:
      behaviour_.MouseMove(MousePoint(lParam));
      return TRUE;
    case WM_LBUTTONUP:
      if (behaviour_.MouseUp(MousePoint(lParam))) ReleaseCapture();
      return TRUE;
    case WM_RBUTTONDOWN:
      behaviour_.RightClick(MousePoint(lParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace veltrane
