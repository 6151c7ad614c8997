// The property page as a host uses it: created by the DLL's class factory,
// given the filter with SetObjects, activated in a real parent window and
// driven with mouse messages. The tests read the filter's parameters back and
// the page's pixels from the screen, and compare them with the skin linked
// into the DLL.
#include <dshow.h>
#include <gtest/gtest.h>
#include <mmreg.h>
#include <objbase.h>
#include <ocidl.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AudioMediaType.h"
#include "ComRef.h"
#include "GraphTools.h"
#include "WavFile.h"
#include "engine/ParamBlock.h"
#include "filter/IEffectControl.h"
#include "panel/EffectPropertyPage.h"
#include "panel/EffectSetters.h"
#include "panel/PageLayout.h"
#include "panel/PanelGeometry.h"
#include "support/PanelPageChecks.h"
#include "win/PanelTestSupport.h"

using namespace veltrane;
using paneltest::Area;
using paneltest::AreaOf;
using paneltest::kPageHeight;
using paneltest::kPageWidth;
using paneltest::PixelGrid;
using paneltest::PumpMessages;
using paneltest::ThumbTopAt;
using paneltest::WindowPixels;

namespace {
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

std::wstring WindowsPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p != '\0'; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

// The DLL, loaded once for the program: the page and the filter come from its
// class factories, the reference pixels from its linked skin.
HMODULE Dll() {
  static const HMODULE module = LoadLibraryW(WindowsPath(VELTRANE_AX_PATH).c_str());
  return module;
}

template <typename T>
ComRef<T> CreateFromDll(REFCLSID clsid, REFIID iid) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  ComRef<T> object;
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(Dll(), "DllGetClassObject")));
  if (getClassObject == nullptr) return object;
  ComRef<IClassFactory> factory;
  if (FAILED(getClassObject(clsid, IID_IClassFactory, factory.OutVoid()))) return object;
  factory->CreateInstance(nullptr, iid, object.OutVoid());
  return object;
}

// The skin bitmap 111 as the DLL links it, as colours.
class Skin : public PixelGrid {
 public:
  Skin() {
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(Dll(), MAKEINTRESOURCEW(layout::kSkinBitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (bitmap == nullptr) return;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof info, &info);
    BITMAPINFO request = {};
    request.bmiHeader.biSize = sizeof(request.bmiHeader);
    request.bmiHeader.biWidth = info.bmWidth;
    request.bmiHeader.biHeight = -info.bmHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> bgr(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, info.bmHeight, bgr.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);
    Fill(info.bmWidth, info.bmHeight, bgr.data());
  }
};

const Skin& TheSkin() {
  static const Skin skin;
  return skin;
}

// Pixels of `area` on the page that differ from the skin at (sourceLeft, sourceTop) + offset.
int32_t Mismatches(const WindowPixels& pixels, Area area, int32_t sourceLeft, int32_t sourceTop) {
  return paneltest::Mismatches(pixels, TheSkin(), area, sourceLeft, sourceTop);
}
int32_t BackgroundMismatches(const WindowPixels& pixels, Area area) {
  return Mismatches(pixels, area, area.left, area.top);
}

// What a labelled thumb with `text` looks like, drawn independently.
std::vector<COLORREF> ReferenceThumb(const char* text) {
  const PaneRect thumb = layout::kLabelledThumb;
  return paneltest::ReferenceLabel(
      static_cast<int32_t>(thumb.Width()), static_cast<int32_t>(thumb.Height()), text, [&](int32_t x, int32_t y) {
        return TheSkin().At(static_cast<int32_t>(thumb.left) + x, static_cast<int32_t>(thumb.top) + y);
      });
}

// Pixels of the labelled thumb whose top-left is (left, top) that differ from
// the reference drawing of `text`.
int32_t ThumbTextMismatches(const WindowPixels& pixels, int32_t left, int32_t top, const char* text) {
  const std::vector<COLORREF> expected = ReferenceThumb(text);
  const int32_t w = static_cast<int32_t>(layout::kLabelledThumb.Width());
  const int32_t h = static_cast<int32_t>(layout::kLabelledThumb.Height());
  int32_t count = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (pixels.At(left + x, top + y) != expected[static_cast<size_t>(y) * w + x]) ++count;
    }
  }
  if (count != 0) {
    // Shown on failure: the page's thumb and the reference side by side; '.'
    // is the plain thumb image, W white, + anything else.
    for (int32_t y = 0; y < h; ++y) {
      std::string a, b;
      for (int32_t x = 0; x < w; ++x) {
        const COLORREF skin = TheSkin().At(static_cast<int32_t>(layout::kLabelledThumb.left) + x,
                                           static_cast<int32_t>(layout::kLabelledThumb.top) + y);
        const COLORREF p = pixels.At(left + x, top + y);
        a += p == skin ? '.' : (p == kWhite ? 'W' : '+');
        const COLORREF e = expected[static_cast<size_t>(y) * w + x];
        b += e == skin ? '.' : (e == kWhite ? 'W' : '+');
      }
      printf("  %s   %s\n", a.c_str(), b.c_str());
    }
  }
  return count;
}

// Each segment of a page meter as one character, bottom first: g, y, r for a
// lit segment of that colour, '.' where the skin shows, '?' for anything else.
std::string MeterSegments(const WindowPixels& pixels, const PaneRect& meter) {
  return paneltest::MeterSegments(pixels, TheSkin(), meter, kGreen, kYellow, kRed);
}

LPARAM At(int32_t x, int32_t y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(y) & 0xFFFFu) << 16 | (static_cast<uint32_t>(x) & 0xFFFFu));
}

// ---- a stand-in filter control ---------------------------------------------

// IEffectControl as the page sees it, with the calls it receives recorded and
// the meter levels chosen by the test. Lives on the stack of the test.
class FakeControl : public IEffectControl {
 public:
  struct Call {
    std::string name;
    float value;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEffectControl) {
      *out = static_cast<IEffectControl*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }

  HRESULT STDMETHODCALLTYPE GetParams(ParamBlock* out) override {
    calls.push_back({"GetParams", 0});
    *out = params;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetParams(const ParamBlock* in) override {
    params = *in;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX*, INT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterNotify(HWND window, UINT32 id) override {
    calls.push_back({"RegisterNotify", static_cast<float>(id)});
    notifyWindow = window;
    return S_OK;
  }
#define FAKE_LEVEL(Name, field)                                \
  HRESULT STDMETHODCALLTYPE get_##Name(float* out) override {  \
    *out = params[field];                                      \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(float value) override { \
    calls.push_back({"put_" #Name, value});                    \
    params[field] = value;                                     \
    return S_OK;                                               \
  }
#define FAKE_SWITCH(Name, field)                                \
  HRESULT STDMETHODCALLTYPE get_##Name(BYTE* out) override {    \
    *out = params[field] != 0.0f ? 1 : 0;                       \
    return S_OK;                                                \
  }                                                             \
  HRESULT STDMETHODCALLTYPE put_##Name(BYTE value) override {   \
    calls.push_back({"put_" #Name, static_cast<float>(value)}); \
    params[field] = value != 0 ? 1.0f : 0.0f;                   \
    return S_OK;                                                \
  }
  FAKE_LEVEL(Bass, kBass)
  FAKE_LEVEL(Excite, kExcite)
  FAKE_LEVEL(Stereo, kStereo)
  FAKE_LEVEL(EqLow, kEqLow)
  FAKE_LEVEL(Reserved16, kReserved16)
  FAKE_LEVEL(Reserved20, kReserved20)
  FAKE_LEVEL(EqHigh, kEqHigh)
  FAKE_LEVEL(Reserved28, kReserved28)
  FAKE_LEVEL(Reserved32, kReserved32)
  FAKE_LEVEL(ReverbFeedback, kReverbFeedback)
  FAKE_LEVEL(ReverbDiffusion, kReverbDiffusion)
  FAKE_LEVEL(ReverbMix, kReverbMix)
  FAKE_LEVEL(Limit, kLimit)
  FAKE_LEVEL(VolumeLeft, kVolumeLeft)
  FAKE_LEVEL(VolumeRight, kVolumeRight)
  FAKE_SWITCH(EqOn, kEqOn)
  FAKE_SWITCH(ReverbOn, kReverbOn)
  FAKE_SWITCH(StereoOn, kStereoOn)
  FAKE_SWITCH(LimitOn, kLimitOn)
  FAKE_SWITCH(Bypass, kBypass)
  FAKE_SWITCH(Link, kLink)
#undef FAKE_LEVEL
#undef FAKE_SWITCH
  HRESULT STDMETHODCALLTYPE get_PeakLeft(float* out) override {
    ++peakReads;
    *out = levelLeft;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PeakRight(float* out) override {
    *out = levelRight;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SampleRate(UINT32* out) override {
    *out = 44100;
    return S_OK;
  }

  // The recorded calls other than the meter reads, as "name value" lines.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const Call& c : calls) {
      char line[64];
      snprintf(line, sizeof line, "%s %.4g", c.name.c_str(), static_cast<double>(c.value));
      out.push_back(line);
    }
    return out;
  }

  ParamBlock params = ParamBlock::Defaults();
  std::vector<Call> calls;
  HWND notifyWindow = nullptr;
  int32_t references = 0;
  int32_t peakReads = 0;
  float levelLeft = 0.0f;
  float levelRight = 0.0f;
};

// An object without the control interface.
class PlainObject : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// A stand-in for the help viewer: WinHelp hands its requests to the window of
// class MS_WINHELP when there is one, as a WM_COPYDATA carrying the request
// record (size, command, topic, reserved, offset of the file name, offset of
// extra data) and the file name.
class HelpViewer {
 public:
  struct Request {
    uint16_t command;
    uint32_t topic;
    std::string file;
  };
  HelpViewer() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MS_WINHELP";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, L"MS_WINHELP", L"help", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HelpViewer() { DestroyWindow(window_); }
  HelpViewer(const HelpViewer&) = delete;
  HelpViewer& operator=(const HelpViewer&) = delete;

  std::vector<Request> requests;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HelpViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      const auto* bytes = static_cast<const uint8_t*>(data->lpData);
      Request request = {};
      uint16_t fileOffset = 0;
      if (data->cbData >= 16) {
        memcpy(&request.command, bytes + 2, 2);
        memcpy(&request.topic, bytes + 4, 4);
        memcpy(&fileOffset, bytes + 12, 2);
      }
      if (fileOffset != 0 && fileOffset < data->cbData) {
        request.file.assign(reinterpret_cast<const char*>(bytes + fileOffset),
                            strnlen(reinterpret_cast<const char*>(bytes + fileOffset), data->cbData - fileOffset));
      }
      self->requests.push_back(request);
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  HWND window_ = nullptr;
};

std::string Narrow(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) out += static_cast<char>(c);
  return out;
}

// The help path the page should report: the DLL's own directory.
std::wstring ExpectedHelpPath() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(Dll(), module, MAX_PATH);
  std::wstring path = module;
  return path.substr(0, path.find_last_of(L"\\:") + 1) + L"Veltrane.HLP";
}

// ---- a page in a host window -----------------------------------------------

// The page from the DLL's factory, connected to `object` (when given) and
// activated over the whole client area of a 499 x 233 host window.
class HostedPage {
 public:
  explicit HostedPage(IUnknown* object, bool activate = true) {
    page = CreateFromDll<IPropertyPage>(CLSID_VeltranePropertyPage, IID_IPropertyPage);
    if (!page) return;
    if (object != nullptr) connectResult = page->SetObjects(1, &object);
    if (activate) Activate();
  }
  ~HostedPage() {
    if (page) {
      if (window != nullptr) page->Deactivate();
      page->SetObjects(0, nullptr);
    }
  }
  HostedPage(const HostedPage&) = delete;
  HostedPage& operator=(const HostedPage&) = delete;

  void Activate() {
    const RECT rect = {0, 0, kPageWidth, kPageHeight};
    activateResult = page->Activate(host.Handle(), &rect, TRUE);
    if (FAILED(activateResult)) return;
    page->Show(SW_SHOW);
    window = GetWindow(host.Handle(), GW_CHILD);
    Paint();
  }
  void Deactivate() {
    page->Deactivate();
    window = nullptr;
  }
  // Repaints what is invalid, now.
  void Paint() {
    PumpMessages();
    UpdateWindow(window);
  }

  void Send(UINT message, int32_t x, int32_t y, WPARAM keys = 0) { SendMessageW(window, message, keys, At(x, y)); }
  void Press(int32_t x, int32_t y) { Send(WM_LBUTTONDOWN, x, y, MK_LBUTTON); }
  void Move(int32_t x, int32_t y) { Send(WM_MOUSEMOVE, x, y, MK_LBUTTON); }
  void Release(int32_t x, int32_t y) { Send(WM_LBUTTONUP, x, y); }
  void Click(int32_t x, int32_t y) {
    Press(x, y);
    Release(x, y);
  }
  void RightClick(int32_t x, int32_t y) { Send(WM_RBUTTONDOWN, x, y, MK_RBUTTON); }
  void Tick() { SendMessageW(window, WM_TIMER, EffectPropertyPage::kMeterTimerId, 0); }
  WindowPixels Pixels() const { return WindowPixels(window); }

  paneltest::TestWindow host{kPageWidth, kPageHeight};
  ComRef<IPropertyPage> page;
  HWND window = nullptr;
  HRESULT connectResult = E_FAIL;
  HRESULT activateResult = E_FAIL;
};

// The filter from the DLL's factory, with its control face.
struct DllFilter {
  DllFilter() {
    unknown = CreateFromDll<IUnknown>(CLSID_VeltraneFilter, IID_IUnknown);
    control = unknown.As<IEffectControl>(IID_IEffectControl);
  }
  ParamBlock Params() const {
    ParamBlock params;
    control->GetParams(&params);
    return params;
  }
  ComRef<IUnknown> unknown;
  ComRef<IEffectControl> control;
};

bool SameParams(const ParamBlock& a, const ParamBlock& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

class PanelPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Dll(), nullptr);
    ASSERT_EQ(TheSkin().Width(), 580);
    ASSERT_EQ(TheSkin().Height(), 233);
    ASSERT_TRUE(filter.control);
  }
  DllFilter filter;
};

// ---- page information and connection ---------------------------------------

TEST_F(PanelPage, PageInfoGivesSizesTitleAndTheHelpFileNextToTheModule) {
  HostedPage hosted(nullptr, false);
  ASSERT_TRUE(hosted.page);
  EXPECT_EQ(hosted.page->GetPageInfo(nullptr), E_POINTER);

  PROPPAGEINFO info = {};
  ASSERT_EQ(hosted.page->GetPageInfo(&info), S_OK);
  // The record's own size: 28 bytes in a 32-bit host, 48 in a 64-bit one (three pointers widen).
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  EXPECT_EQ(info.cb, sizeof(void*) == 8 ? 48u : 28u);
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_STREQ(info.pszTitle, L"");  // the module has no string table
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.dwHelpContext, 0u);
  ASSERT_NE(info.pszHelpFile, nullptr);
  EXPECT_EQ(std::wstring(info.pszHelpFile), ExpectedHelpPath());
  ComRef<IMalloc> malloc;
  ASSERT_EQ(CoGetMalloc(1, malloc.Out()), S_OK);
  EXPECT_EQ(malloc->GetSize(info.pszHelpFile), 1040u);

  // The size is the dialog template's own, as the dialog manager lays it out.
  const HWND measured = CreateDialogParamW(Dll(), MAKEINTRESOURCEW(104), GetDesktopWindow(), nullptr, 0);
  ASSERT_NE(measured, nullptr);
  RECT bounds = {};
  GetWindowRect(measured, &bounds);
  DestroyWindow(measured);
  EXPECT_EQ(info.size.cx, bounds.right - bounds.left);
  EXPECT_EQ(info.size.cy, bounds.bottom - bounds.top);
  EXPECT_GT(info.size.cx, 400);
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszHelpFile);

  // The page edits live: never dirty, nothing to apply, no help or accelerators of its own.
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(hosted.page->Apply(), S_OK);
  EXPECT_EQ(hosted.page->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(hosted.page->TranslateAccelerator(nullptr), E_NOTIMPL);
}

TEST(PanelHelpPath, ModuleNameReplacedWithinTheBuffer) {
  const std::wstring longDirectory = L"C:\\" + std::wstring(300, L'd') + L"\\Veltrane.ax";
  const std::wstring nearlyFull = L"C:\\" + std::wstring(250, L'e') + L"\\Veltrane.ax";  // 254 chars of directory
  struct Case {
    std::wstring module;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Veltrane\\Veltrane.ax", L"C:\\Program Files\\Veltrane\\Veltrane.HLP"},
      {L"C:Veltrane.ax", L"C:Veltrane.HLP"},
      {L"Veltrane.ax", L"Veltrane.HLP"},
      {L"", L"Veltrane.HLP"},
      {longDirectory, longDirectory.substr(0, 259)},
      {nearlyFull, (L"C:\\" + std::wstring(250, L'e') + L"\\Veltrane.HLP").substr(0, 259)},
  };
  for (const Case& c : cases) {
    // One buffer of MAX_PATH with a guard behind it: nothing may be written past the end.
    wchar_t buffer[MAX_PATH + 8];
    wmemset(buffer, L'#', MAX_PATH + 8);
    EffectPropertyPage::ComposeHelpPath(c.module.c_str(), buffer, MAX_PATH);
    EXPECT_EQ(std::wstring(buffer), c.expected) << Narrow(c.module).substr(0, 40);
    EXPECT_EQ(std::wstring(buffer + MAX_PATH, 8), std::wstring(8, L'#'));
  }
}

TEST_F(PanelPage, SetObjectsReachesConnectAndDisconnect) {
  HostedPage hosted(nullptr, false);
  ASSERT_TRUE(hosted.page);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), E_UNEXPECTED);  // nothing to disconnect from
  IUnknown* none = nullptr;
  EXPECT_EQ(hosted.page->SetObjects(1, &none), E_POINTER);
  PlainObject plain;
  IUnknown* plainObject = &plain;
  EXPECT_EQ(hosted.page->SetObjects(1, &plainObject), E_NOINTERFACE);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), E_UNEXPECTED);  // still unconnected

  FakeControl first, second;
  IUnknown* objects[] = {&first, &second};
  ASSERT_EQ(hosted.page->SetObjects(1, &objects[0]), S_OK);
  EXPECT_EQ(first.references, 1);  // one reference held while connected
  // Without a window the page neither registers nor reads anything.
  EXPECT_TRUE(first.Sent().empty());
  // Connecting again lets go of the first object.
  ASSERT_EQ(hosted.page->SetObjects(1, &objects[1]), S_OK);
  EXPECT_EQ(first.references, 0);
  EXPECT_EQ(second.references, 1);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(second.references, 0);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), E_UNEXPECTED);
}

TEST_F(PanelPage, WindowRegistersForNotificationsAndReadsTheParameters) {
  FakeControl control;
  control.params[kBass] = 1.0f;
  {
    HostedPage hosted(&control);
    ASSERT_EQ(hosted.activateResult, S_OK);
    ASSERT_NE(hosted.window, nullptr);
    EXPECT_EQ(control.Sent(), (std::vector<std::string>{"RegisterNotify 3.27e+04", "GetParams 0"}));
    EXPECT_EQ(control.notifyWindow, hosted.window);
    const WindowPixels pixels = hosted.Pixels();
    const PaneRect bass = panel::Find(widget::kBass).Rect();
    EXPECT_EQ(ThumbTextMismatches(pixels, static_cast<int32_t>(bass.left), ThumbTopAt(bass, 1.0f), "100.0"), 0);

    // A notification from the filter is swallowed: the page does not reread.
    control.calls.clear();
    control.params[kBass] = 0.0f;
    PostMessageW(hosted.window, WM_COMMAND, MAKEWPARAM(EffectPropertyPage::kNotifyId, 1), 0);
    hosted.Paint();
    EXPECT_TRUE(control.Sent().empty());
    EXPECT_EQ(BackgroundMismatches(hosted.Pixels(), Area{20, 183, 45, 21}), 0);  // no thumb at 0

    // Disconnecting a shown page unregisters its window; connecting again
    // registers it and reads everything, which moves the thumb.
    ASSERT_EQ(hosted.page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(control.Sent(), (std::vector<std::string>{"RegisterNotify 0"}));
    IUnknown* object = &control;
    control.calls.clear();
    ASSERT_EQ(hosted.page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(control.Sent(), (std::vector<std::string>{"RegisterNotify 3.27e+04", "GetParams 0"}));
    EXPECT_EQ(ThumbTextMismatches(hosted.Pixels(), static_cast<int32_t>(bass.left), ThumbTopAt(bass, 0.0f), "0.0"), 0);
    control.calls.clear();
  }
  // Deactivation unregisters the window before it goes, and the page lets go.
  EXPECT_EQ(control.Sent(), (std::vector<std::string>{"RegisterNotify 0"}));
  EXPECT_EQ(control.references, 0);
}

// A property frame's site for the page, counting its references.
class FakeSite : public IPropertyPageSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
      *out = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* out) override {
    *out = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  int32_t references = 0;
};

TEST_F(PanelPage, FrameCallsPlaceShowAndRemoveTheDialog) {
  HostedPage hosted(nullptr, false);
  ASSERT_TRUE(hosted.page);
  FakeSite site;
  EXPECT_EQ(hosted.page->SetPageSite(&site), S_OK);
  EXPECT_EQ(site.references, 1);
  EXPECT_EQ(hosted.page->SetPageSite(&site), E_UNEXPECTED);  // one site at a time
  EXPECT_EQ(hosted.page->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(hosted.page->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(hosted.page->Activate(hosted.host.Handle(), nullptr, TRUE), E_POINTER);

  const RECT small = {10, 20, 210, 120};
  ASSERT_EQ(hosted.page->Activate(hosted.host.Handle(), &small, TRUE), S_OK);
  const HWND window = GetWindow(hosted.host.Handle(), GW_CHILD);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), hosted.host.Handle());
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(hosted.page->Activate(hosted.host.Handle(), &small, TRUE), E_UNEXPECTED);
  RECT placed = {};
  GetWindowRect(window, &placed);
  MapWindowPoints(HWND_DESKTOP, hosted.host.Handle(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right, 210);
  EXPECT_EQ(placed.bottom, 120);

  const RECT whole = {0, 0, kPageWidth, kPageHeight};
  EXPECT_EQ(hosted.page->Move(&whole), S_OK);
  EXPECT_EQ(hosted.page->Move(nullptr), E_POINTER);
  GetClientRect(window, &placed);
  EXPECT_EQ(placed.right, kPageWidth);
  EXPECT_EQ(placed.bottom, kPageHeight);

  EXPECT_EQ(hosted.page->Show(SW_SHOW), S_OK);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(hosted.page->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(hosted.page->Show(SW_MAXIMIZE), E_INVALIDARG);

  EXPECT_EQ(hosted.page->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(hosted.page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.references, 0);
}

TEST_F(PanelPage, ReleasedWhileShownTheDialogGoesWithThePage) {
  FakeControl control;
  HWND window = nullptr;
  {
    HostedPage hosted(&control);
    ASSERT_EQ(hosted.activateResult, S_OK);
    window = hosted.window;
    hosted.window = nullptr;  // the frame forgets to deactivate
    hosted.page.Reset();      // and drops its last reference
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control.references, 0);
    EXPECT_EQ(control.Sent().back(), "RegisterNotify 0");
    // Timer messages that were queued for the page find no window.
    PumpMessages();
  }
}

// ---- what the page shows ---------------------------------------------------

TEST_F(PanelPage, FirstPaintShowsTheSkinWithEveryControlWhereItsParameterPutsIt) {
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    (filter.control.Get()->*layout::LevelSetterFor(layout::kLevelSliders[i].field))(paneltest::kOpeningLevels[i]);
  }
  filter.control->put_VolumeLeft(1.0f);
  filter.control->put_VolumeRight(0.0f);
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    (filter.control.Get()->*layout::SwitchSetterFor(layout::kSwitches[i].field))(
        static_cast<BYTE>(paneltest::kOpeningSwitches[i]));
  }

  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.connectResult, S_OK);
  ASSERT_EQ(hosted.activateResult, S_OK);
  const WindowPixels pixels = hosted.Pixels();
  ASSERT_EQ(pixels.Width(), kPageWidth);
  ASSERT_EQ(pixels.Height(), kPageHeight);
  paneltest::ExpectOpeningPicture(pixels, TheSkin(), [&](int32_t left, int32_t top, const char* text) {
    return ThumbTextMismatches(pixels, left, top, text);
  });
}

// ---- the mouse ---------------------------------------------------------------

TEST_F(PanelPage, PressLandsOnTheSliderUnderItOrOnNothing) {
  filter.control->put_Bass(0.25f);
  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.activateResult, S_OK);

  const ParamBlock before = filter.Params();
  hosted.Press(19, 83);
  EXPECT_EQ(GetCapture(), nullptr);  // nothing taken, so no capture
  hosted.Move(19, 150);
  hosted.Release(19, 150);
  EXPECT_TRUE(SameParams(filter.Params(), before));

  // The top-left corner of SlBs: the press jumps the thumb to the top.
  hosted.Press(20, 83);
  EXPECT_EQ(GetCapture(), hosted.window);
  hosted.Release(20, 83);
  EXPECT_EQ(GetCapture(), nullptr);
  ParamBlock expected = before;
  expected[kBass] = 1.0f;
  EXPECT_TRUE(SameParams(filter.Params(), expected));
  const PaneRect bass = panel::Find(widget::kBass).Rect();
  EXPECT_EQ(ThumbTextMismatches(hosted.Pixels(), 20, ThumbTopAt(bass, 1.0f), "100.0"), 0);
  // The track it left shows the skin again.
  EXPECT_EQ(BackgroundMismatches(hosted.Pixels(), Area{20, 103, 45, 101}), 0);
}

TEST_F(PanelPage, DragFollowsThePointerAndReleaseOutsideEndsIt) {
  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.activateResult, S_OK);
  const PaneRect feedback = panel::Find(widget::kReverbFeedback).Rect();  // horizontal, columns 234..352
  const int32_t top = static_cast<int32_t>(feedback.top);
  const int32_t y = top + 10;

  hosted.Press(300, y);
  ASSERT_EQ(GetCapture(), hosted.window);
  // Centres run from 256 to 330, each pixel 1/74 of the range.
  hosted.Move(256 + 37, y);
  EXPECT_NEAR(filter.Params()[kReverbFeedback], 0.5f, 1e-6f);
  // Left of the page the coordinate arrives as a 16-bit negative number; the
  // thumb pins at the left end.
  hosted.Move(-40, y);
  EXPECT_EQ(filter.Params()[kReverbFeedback], 0.0f);
  hosted.Release(-100, 300);  // released outside the page, left of the slider
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(ThumbTextMismatches(hosted.Pixels(), 234, top, "0.0"), 0);
  EXPECT_EQ(BackgroundMismatches(hosted.Pixels(), Area{279, top, 74, 20}), 0);

  // The drag is over: moving across the slider changes nothing.
  const ParamBlock after = filter.Params();
  hosted.Move(330, y);
  hosted.Release(330, y);
  EXPECT_TRUE(SameParams(filter.Params(), after));
}

TEST_F(PanelPage, EverySwitchAndVolumeReachesItsOwnSetterOfTheRealFilter) {
  // Each switch drives its own parameter, and shows the look it switched to.
  HostedPage real(filter.unknown.Get());
  ASSERT_EQ(real.activateResult, S_OK);
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    const layout::Switch& s = layout::kSwitches[i];
    const float before = filter.Params()[s.field];
    real.Click(static_cast<int32_t>(s.rect.left) + 5, static_cast<int32_t>(s.rect.top) + 5);
    EXPECT_EQ(filter.Params()[s.field], before != 0.0f ? 0.0f : 1.0f) << i;
    EXPECT_EQ(Mismatches(real.Pixels(), AreaOf(s.rect), static_cast<int32_t>(s.looks[before != 0.0f ? 0 : 1].x),
                         static_cast<int32_t>(s.looks[before != 0.0f ? 0 : 1].y)),
              0)
        << i;
  }
  // Each volume its own: the link is off (the switch loop above left it on:
  // click it off again first when it is).
  if (filter.Params()[kLink] != 0.0f) real.Click(455, 209);
  for (const auto& volume : {std::make_pair(437, kVolumeLeft), std::make_pair(461, kVolumeRight)}) {
    const ParamBlock before = filter.Params();
    real.Press(volume.first, 140);
    real.Move(volume.first, 86);  // the top of the travel
    real.Release(volume.first, 86);
    ParamBlock expected = before;
    expected[volume.second] = filter.Params()[volume.second];
    EXPECT_NEAR(expected[volume.second], 1.0f, 1e-6f) << volume.first;
    EXPECT_TRUE(SameParams(filter.Params(), expected)) << volume.first;  // and nothing else moved
  }
}

TEST_F(PanelPage, RightClickReturnsALabelledSliderToItsDefault) {
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i)
    (filter.control.Get()->*layout::LevelSetterFor(layout::kLevelSliders[i].field))(0.8f);
  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.activateResult, S_OK);
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    const layout::LevelSlider& b = layout::kLevelSliders[i];
    hosted.RightClick(static_cast<int32_t>((b.rect.left + b.rect.right) / 2),
                      static_cast<int32_t>((b.rect.top + b.rect.bottom) / 2));
    EXPECT_EQ(filter.Params()[b.field], b.defaultValue) << i;
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // EQLo at 0.5: the thumb in the middle of the track, reading 0.0 dB.
  EXPECT_EQ(ThumbTextMismatches(hosted.Pixels(), 70, 133, "0.0"), 0);
  EXPECT_EQ(ThumbTextMismatches(hosted.Pixels(), 20, ThumbTopAt(panel::Find(widget::kBass).Rect(), 0.0f), "0.0"), 0);
}

// ---- the meters ----------------------------------------------------------------

TEST_F(PanelPage, TheTwentyMillisecondTimerFeedsTheMeters) {
  FakeControl control;
  control.levelLeft = 0.5f;
  control.levelRight = 1.0f;
  HostedPage hosted(&control);
  ASSERT_EQ(hosted.activateResult, S_OK);
  const DWORD start = GetTickCount();
  while (control.peakReads < 5 && GetTickCount() - start < 5000) {
    PumpMessages();
    Sleep(5);
  }
  EXPECT_GE(control.peakReads, 5);
  // Five ticks in well under a second: a 20 ms timer, not a slow one.
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(MeterSegments(hosted.Pixels(), layout::kMeterLeftRect), "gggggggggg..........");
  EXPECT_EQ(MeterSegments(hosted.Pixels(), layout::kMeterRightRect), "gggggggggggggyyyyrrr");
  // Once deactivated the page reads no more levels.
  hosted.Deactivate();
  const int32_t reads = control.peakReads;
  for (int32_t i = 0; i < 10; ++i) {
    PumpMessages();
    Sleep(5);
  }
  EXPECT_EQ(control.peakReads, reads);
}

// A stereo sine at half of full scale, long enough to play for a while.
std::vector<uint8_t> LoudSine(uint32_t frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(16384.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  std::vector<uint8_t> bytes(samples.size() * sizeof(int16_t));
  memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST_F(PanelPage, MetersFollowAGraphPlayingAudio) {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  const std::wstring path =
      std::wstring(directory) + L"veltrane-page-" + std::to_wstring(GetCurrentProcessId()) + L".wav";
  ASSERT_TRUE(WavFile::Write(path, MakeWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), LoudSine(44100 * 4)));

  ComRef<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  ComRef<IBaseFilter> source = NewFileSource(path);
  ASSERT_TRUE(source);
  ComRef<IBaseFilter> renderer = NewNullRenderer();
  ASSERT_TRUE(renderer);
  ComRef<IBaseFilter> effect = filter.unknown.As<IBaseFilter>(IID_IBaseFilter);
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(effect.Get(), L"Veltrane"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(source.Get(), PINDIR_OUTPUT).Get(), PinOf(effect.Get(), PINDIR_INPUT).Get()), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), PinOf(renderer.Get(), PINDIR_INPUT).Get()), S_OK);

  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.activateResult, S_OK);
  hosted.Paint();
  EXPECT_EQ(MeterSegments(hosted.Pixels(), layout::kMeterLeftRect), std::string(20, '.'));

  // The graph keeps its clock, so the file plays in real time while the page
  // pumps its messages and the timer reads the levels.
  ComRef<IMediaControl> media = graph.As<IMediaControl>(IID_IMediaControl);
  ASSERT_TRUE(SUCCEEDED(media->Run()));
  std::string left, right;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 3000) {
    PumpMessages();
    Sleep(10);
    const WindowPixels pixels = hosted.Pixels();
    left = MeterSegments(pixels, layout::kMeterLeftRect);
    right = MeterSegments(pixels, layout::kMeterRightRect);
    if (left.find_first_of("gyr") != std::string::npos && right.find_first_of("gyr") != std::string::npos) break;
  }
  float level = 0.0f;
  filter.control->get_PeakLeft(&level);
  media->Stop();
  EXPECT_NE(left.find('g'), std::string::npos) << left;
  EXPECT_NE(right.find('g'), std::string::npos) << right;
  EXPECT_EQ(left.find('?'), std::string::npos) << left;
  // Half of full scale is -6 dB, a level of about 0.92 (1 at 0 dB, 0 at -72 dB).
  EXPECT_GT(level, 0.5f);
  DeleteFileW(path.c_str());
}

// ---- help ------------------------------------------------------------------------

TEST_F(PanelPage, F1OpensTheHelpFileAtContextOneAndClosingThePageClosesIt) {
  HelpViewer viewer;
  HostedPage hosted(filter.unknown.Get());
  ASSERT_EQ(hosted.activateResult, S_OK);
  HELPINFO help = {};
  help.cbSize = sizeof help;
  help.iContextType = HELPINFO_WINDOW;
  help.hItemHandle = hosted.window;
  // (A dialog's answer to SendMessage is its DWLP_MSGRESULT, not the
  // procedure's handled flag, so only the request itself is checked.)
  SendMessageW(hosted.window, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
  ASSERT_EQ(viewer.requests.size(), 1u);
  EXPECT_EQ(viewer.requests[0].command, HELP_CONTEXT);
  EXPECT_EQ(viewer.requests[0].topic, 1u);
  EXPECT_EQ(viewer.requests[0].file, Narrow(ExpectedHelpPath()));
  hosted.Deactivate();
  ASSERT_EQ(viewer.requests.size(), 2u);
  EXPECT_EQ(viewer.requests[1].command, HELP_QUIT);
  EXPECT_EQ(viewer.requests[1].file, Narrow(ExpectedHelpPath()));
}

}  // namespace
