#pragma once
// EffectPropertyPage: the filter's property page, the skinned control panel.
// It holds one reference to the filter's IEffectControl between OnConnect and
// OnDisconnect; when its dialog is created it builds the panel (a root pane
// owning the canvas and the nineteen widgets), reads every parameter into the
// widgets and starts a 20 ms timer that feeds the two meters. Each change the
// user makes is sent to the filter at once with the matching setter, so the
// page is never dirty and Apply has nothing to do. The panel exists from
// WM_INITDIALOG to WM_DESTROY; without a filter it still moves and labels its
// widgets, sends nothing and shows the meters at level 0.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "CBasePropertyPage.h"
#include "filter/IEffectControl.h"
#include "panel/Listener.h"
#include "panel/PageLayout.h"

namespace veltrane {

class LabelledSlider;
class LedMeter;
class Pane;
class Slider;
class StateButton;

class EffectPropertyPage : public CBasePropertyPage, public Listener {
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
  // Creates the nineteen widgets as children of the root.
  virtual void BuildControls();
  // For code 0 or kNotifyId reads every parameter into the widgets; for any
  // code repaints the whole panel. Needs the filter and the window.
  virtual void RefreshFromFilter(UINT32 code);
  // A widget's change, sent on to the filter.
  void OnMessage(uint32_t code, void* data) override;

  // Replaces the file-name part (after the last backslash or colon) of
  // `moduleFileName` with kHelpFileName. Every copy is bounded by `capacity`
  // (characters, terminator included): a long path is cut, never overrun.
  static void ComposeHelpPath(const wchar_t* moduleFileName, wchar_t* out, size_t capacity);

 private:
  void OnTimer();
  void OnDestroy(HWND window);
  void OnPaint(HWND window);
  void ForgetWidgets();
  void SendLevel(layout::LevelSetter setter, float value);
  void SendSwitch(layout::SwitchSetter setter, float value);
  // The text a labelled slider shows for a value of its parameter.
  static void SetLevelText(LabelledSlider* slider, const layout::LevelSlider& binding, float value);

  IEffectControl* control_ = nullptr;
  std::unique_ptr<Pane> root_;
  // Non-owning: the root owns every widget.
  LabelledSlider* levels_[layout::kLevelSliderCount] = {};
  Slider* volumeLeft_ = nullptr;
  Slider* volumeRight_ = nullptr;
  StateButton* switches_[layout::kSwitchCount] = {};
  LedMeter* meterLeft_ = nullptr;
  LedMeter* meterRight_ = nullptr;
  bool linked_ = false;  // the volume link as last read or clicked
  wchar_t helpPath_[kHelpPathCapacity] = {};
};

}  // namespace veltrane
