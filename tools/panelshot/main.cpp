// panelshot DLL INPUT.wav OUTPUT.bmp [MILLISECONDS]: shows the property page of
// Veltrane.ax the way a host shows it, in a window of its own, while the
// runtime's filter graph plays INPUT.wav through the filter in real time;
// after MILLISECONDS (default 2000) of playing, so the meters have moved, it
// saves the page's pixels as a 24-bit BMP. The page and the filter come from
// the DLL's own class factories, so the DLL need not be registered.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <dshow.h>
#include <objbase.h>
#include <ocidl.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "filter/IEffectControl.h"
#include "tools/panelshot/DibSection.h"

namespace {

constexpr int32_t kPageWidth = 499;
constexpr int32_t kPageHeight = 233;
constexpr DWORD kDefaultPlayMs = 2000;
constexpr DWORD kPumpSleepMs = 5;
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  void** Out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "panelshot: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The first pin of a filter with the given direction.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins.p))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION found = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
    pin->Release();
  }
  return nullptr;
}

HRESULT ConnectPins(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  IPin* out = PinOf(from, PINDIR_OUTPUT);
  IPin* in = PinOf(to, PINDIR_INPUT);
  const HRESULT hr = out != nullptr && in != nullptr ? graph->Connect(out, in) : E_FAIL;
  if (out != nullptr) out->Release();
  if (in != nullptr) in->Release();
  return hr;
}

void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(kPumpSleepMs);
  } while (GetTickCount() - start < milliseconds);
}

// The window's client pixels, written bottom-up as a 24-bit BMP.
bool SaveWindow(HWND window, const wchar_t* path) {
  RECT client = {};
  GetClientRect(window, &client);
  const int32_t width = client.right;
  const int32_t height = client.bottom;
  HDC windowDC = GetDC(window);
  bool written = false;
  {
    DibSection copy(windowDC, width, height, 24, false);  // bottom-up, as the file stores it
    copy.CopyFrom(windowDC);
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + pixelBytes;
    BITMAPINFOHEADER& header = copy.Header();
    header.biSizeImage = pixelBytes;
    HANDLE handle = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      DWORD a = 0, b = 0, c = 0;
      written = WriteFile(handle, &file, sizeof(file), &a, nullptr) &&
                WriteFile(handle, &header, sizeof(header), &b, nullptr) &&
                WriteFile(handle, copy.Bits(), pixelBytes, &c, nullptr) && c == pixelBytes;
      CloseHandle(handle);
    }
  }
  ReleaseDC(window, windowDC);
  return written;
}

// The setting the page is shown with: the demo's (scripts/demo), every group
// on, everything not named here at its default.
void ApplyDemoSetting(IEffectControl* control) {
  control->put_Bass(0.6f);
  control->put_Excite(0.5f);
  control->put_Stereo(0.5f);
  control->put_ReverbFeedback(0.4f);
  control->put_ReverbDiffusion(0.6f);
  control->put_ReverbMix(0.25f);
  control->put_Limit(0.2f);
}

// The filter, made by the DLL's own class factory with the demo setting,
// and the page's factory for later.
int CreateFilter(const wchar_t* dllPath, Ref<IBaseFilter>& effect, Ref<IClassFactory>& pageFactory) {
  HMODULE dll = LoadLibraryW(dllPath);
  if (dll == nullptr) return Fail("loading the DLL", HRESULT_FROM_WIN32(GetLastError()));
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (getClassObject == nullptr) return Fail("finding DllGetClassObject", E_FAIL);

  Ref<IClassFactory> filterFactory;
  HRESULT hr = getClassObject(CLSID_VeltraneFilter, IID_IClassFactory, filterFactory.Out());
  if (FAILED(hr)) return Fail("the filter's class object", hr);
  hr = getClassObject(CLSID_VeltranePropertyPage, IID_IClassFactory, pageFactory.Out());
  if (FAILED(hr)) return Fail("the page's class object", hr);
  hr = filterFactory->CreateInstance(nullptr, IID_IBaseFilter, effect.Out());
  if (FAILED(hr)) return Fail("creating the filter", hr);
  Ref<IEffectControl> control;
  hr = effect->QueryInterface(IID_IEffectControl, control.Out());
  if (FAILED(hr)) return Fail("the filter's control interface", hr);
  ApplyDemoSetting(control.p);
  return 0;
}

// The runtime's graph: the file source, the filter and a null renderer.
int BuildGraph(IBaseFilter* effect, const wchar_t* wavePath, Ref<IGraphBuilder>& graph) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Out());
  if (FAILED(hr)) return Fail("creating the graph", hr);
  Ref<IBaseFilter> source, renderer;
  hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.Out());
  if (FAILED(hr)) return Fail("creating the file source", hr);
  Ref<IFileSourceFilter> file;
  hr = source->QueryInterface(IID_IFileSourceFilter, file.Out());
  if (SUCCEEDED(hr)) hr = file->Load(wavePath, nullptr);
  if (FAILED(hr)) return Fail("opening the input", hr);
  hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.Out());
  if (FAILED(hr)) return Fail("creating the renderer", hr);
  graph->AddFilter(source.p, L"Source");
  graph->AddFilter(effect, L"Veltrane 1.0");
  graph->AddFilter(renderer.p, L"Renderer");
  hr = ConnectPins(graph.p, source.p, effect);  // the graph puts the WAVE parser in between
  if (FAILED(hr)) return Fail("connecting the input", hr);
  hr = ConnectPins(graph.p, effect, renderer.p);
  if (FAILED(hr)) return Fail("connecting the output", hr);
  return 0;
}

// The host window: a borderless popup exactly the page's size at the
// screen's corner, shown without activation (there is no window manager).
HWND CreateHostWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VeltranePanelShot";
  RegisterClassW(&windowClass);
  HWND host = CreateWindowExW(0, windowClass.lpszClassName, L"Veltrane 1.0", WS_POPUP, 0, 0, kPageWidth, kPageHeight,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
  if (host != nullptr) ShowWindow(host, SW_SHOWNOACTIVATE);
  return host;
}

// The page, connected to the filter and shown in the host window.
int ShowPage(IClassFactory* pageFactory, IBaseFilter* effect, HWND host, Ref<IPropertyPage>& page) {
  HRESULT hr = pageFactory->CreateInstance(nullptr, IID_IPropertyPage, page.Out());
  if (FAILED(hr)) return Fail("creating the page", hr);
  IUnknown* object = effect;
  hr = page->SetObjects(1, &object);
  if (FAILED(hr)) return Fail("connecting the page", hr);
  const RECT area = {0, 0, kPageWidth, kPageHeight};
  hr = page->Activate(host, &area, TRUE);
  if (FAILED(hr)) return Fail("activating the page", hr);
  page->Show(SW_SHOW);
  return 0;
}

int Run(const wchar_t* dllPath, const wchar_t* wavePath, const wchar_t* outputPath, DWORD playMs) {
  Ref<IClassFactory> pageFactory;
  Ref<IBaseFilter> effect;
  if (const int failed = CreateFilter(dllPath, effect, pageFactory)) return failed;
  Ref<IGraphBuilder> graph;
  if (const int failed = BuildGraph(effect.p, wavePath, graph)) return failed;
  HWND host = CreateHostWindow();
  if (host == nullptr) return Fail("creating the window (is DISPLAY set?)", HRESULT_FROM_WIN32(GetLastError()));
  Ref<IPropertyPage> page;
  if (const int failed = ShowPage(pageFactory.p, effect.p, host, page)) return failed;
  HWND pageWindow = GetWindow(host, GW_CHILD);

  Ref<IMediaControl> media;
  HRESULT hr = graph->QueryInterface(IID_IMediaControl, media.Out());
  if (SUCCEEDED(hr)) hr = media->Run();
  if (FAILED(hr)) return Fail("running the graph", hr);
  PumpFor(playMs);
  const bool saved = pageWindow != nullptr && SaveWindow(pageWindow, outputPath);
  media->Stop();
  page->Deactivate();
  page->SetObjects(0, nullptr);
  DestroyWindow(host);
  if (!saved) return Fail("saving the picture", E_FAIL);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: panelshot DLL INPUT.wav OUTPUT.bmp [MILLISECONDS]\n");
    return 2;
  }
  const DWORD playMs = argc == 5 ? static_cast<DWORD>(wcstoul(argv[4], nullptr, 10)) : kDefaultPlayMs;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("starting COM", E_FAIL);
  const int result = Run(argv[1], argv[2], argv[3], playMs);
  CoUninitialize();
  return result;
}
