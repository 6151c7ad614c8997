#pragma once
// EffectPropertyPage: the filter's property page, the skinned control panel
// on a GDI canvas. It holds one reference to the filter's IEffectControl
// between OnConnect and OnDisconnect; when its dialog is created it builds the
// panel (PageBehaviour), reads every parameter into the widgets and starts a
// 20 ms timer that feeds the two meters. What the panel does is
// PageBehaviour's; this class is the COM object, the dialog and the
// translation of window messages into the panel's mouse and timer calls. Each
// change the user makes reaches the filter at once through the matching
// setter, so the page is never dirty and Apply has nothing to do.
#include <windows.h>

#include <cstdint>

#include "CBasePropertyPage.h"
#include "filter/IEffectControl.h"
#include "panel/PageBehaviour.h"
#include "panel/PageHost.h"

namespace veltrane {

class EffectPropertyPage : public CBasePropertyPage {
 public:
  static constexpr int32_t kDialogId = 104;
  static constexpr int32_t kTitleId = 1;
  // The command id the page registers its window under for the filter's
  // notifications, and the code RefreshFromFilter reads everything for.
  static constexpr UINT32 kNotifyId = 32700;
  // The meters' timer: its id and period.
  static constexpr UINT_PTR kMeterTimerId = 1040;
  static constexpr UINT kMeterTimerMs = 20;
  // The help file sits next to the module under this name; its path fits
  // kHelpPathCapacity characters, terminator included, and is handed to the
  // frame in a block of kHelpBlockBytes.
  static constexpr wchar_t kHelpFileName[] = L"Veltrane.HLP";
  static constexpr size_t kHelpPathCapacity = MAX_PATH;
  static constexpr size_t kHelpBlockBytes = 1040;
  static constexpr DWORD kHelpContext = 1;
  // What GetPageInfo reports when the dialog template cannot be measured:
  // the skin's background.
  static constexpr LONG kPanelWidth = 499;
  static constexpr LONG kPanelHeight = 233;

  // The creation function for the page's factory template: E_OUTOFMEMORY in
  // *hr and null when the page cannot be allocated.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

  explicit EffectPropertyPage(LPUNKNOWN outer);
  ~EffectPropertyPage() override;

  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Builds the root pane, the canvas and the widgets, and draws them. False
  // when the root cannot be created.
  virtual bool CreatePanel();
  // Creates the nineteen widgets as children of the root (part of
  // CreatePanel; kept as its own step for a page that builds differently).
  virtual void BuildControls();
  // For code 0 or kNotifyId reads every parameter into the widgets; for any
  // code repaints the whole panel. Needs the filter and the window.
  virtual void RefreshFromFilter(UINT32 code);
  const PageBehaviour& Behaviour() const { return behaviour_; }

  // Replaces the file-name part (after the last backslash or colon) of
  // `moduleFileName` with kHelpFileName. Every copy is bounded by `capacity`
  // (characters, terminator included): a long path is cut, never overrun.
  static void ComposeHelpPath(const wchar_t* moduleFileName, wchar_t* out, size_t capacity);

 private:
  // The filter as the panel sees it: each send goes to the matching setter.
  class FilterHost : public PageHost {
   public:
    explicit FilterHost(IEffectControl* const& control) : control_(control) {}
    void ReadParams(ParamBlock* out) override;
    void SendLevel(ParamField field, float value) override;
    void SendSwitch(ParamField field, bool on) override;
    void ReadLevels(float* left, float* right) override;

   private:
    IEffectControl* const& control_;
  };

  void OnDestroy(HWND window);
  void OnPaint(HWND window);
  // The panel talks to the filter only while one is held.
  void UpdateHost() { behaviour_.SetHost(control_ != nullptr ? &host_ : nullptr); }

  IEffectControl* control_ = nullptr;
  FilterHost host_{control_};
  PageBehaviour behaviour_;
  wchar_t helpPath_[kHelpPathCapacity] = {};
};

}  // namespace veltrane
