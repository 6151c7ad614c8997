// The filter's COM faces as a host sees them: the server's exports and
// registration, media-type admission, IEffectControl by vtable slot,
// notifications to real windows, persistence and presets.
#include <windows.h>

#include <dshow.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioMediaType.h"
#include "ComRef.h"
#include "GraphTools.h"
#include "TestSinkFilter.h"
#include "TestSourceFilter.h"
#include "engine/ControlInterfaceId.h"
#include "engine/ParamRecord.h"
#include "filter/EffectFilter.h"

namespace {

// Under Wine, drive Z: stands for the Unix root, so an absolute path such as /a/b.ax becomes
// Z:\a\b.ax. The path has to begin with a slash; without one the result would be relative to the
// drive's current directory. Characters are widened one at a time, so this suits ASCII paths and
// not multi-byte ones.
std::wstring WindowsPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p != '\0'; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

// One filter, created in-process the way the class factory does it.
struct Filter {
  // Holds the reference that keeps the filter alive. The raw pointer below adds none, so it is
  // valid only as long as this member is set.
  ComRef<IUnknown> unknown;
  EffectFilter* object = nullptr;
  Filter() {
    HRESULT hr = S_OK;
    CUnknown* created = EffectFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    object = static_cast<EffectFilter*>(created);
    // A CUnknown starts with a reference count of zero, so this query takes the first reference
    // and makes the smart pointer its owner. Using the object through COM before this point could
    // let a matching Release destroy it.
    created->NonDelegatingQueryInterface(IID_IUnknown, unknown.OutVoid());
  }
  template <typename T>
  ComRef<T> As(REFIID iid) const {
    return unknown.As<T>(iid);
  }
};

// ---- the server ------------------------------------------------------------------

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(WindowsPath(VELTRANE_AX_PATH).c_str());
    ASSERT_NE(module, nullptr);
    // GetProcAddress returns a generic function pointer. Going through void* keeps compilers that
    // check casts between function types quiet; the alias must still match the export's real
    // signature and calling convention.
    getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    canUnloadNow = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    // The two registration exports are checked here for presence alone. Calling them would change
    // the registry, which is left to the regsvr32 test below.
    ASSERT_NE(GetProcAddress(module, "DllRegisterServer"), nullptr);
    ASSERT_NE(GetProcAddress(module, "DllUnregisterServer"), nullptr);
  }
  // Runs after the test body has returned, when its local references are already released.
  // Unloading earlier would leave those releases calling into code that is no longer mapped.
  void TearDown() override { FreeLibrary(module); }

  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadFn canUnloadNow = nullptr;
};

// Each row pairs a class id with an interface id. A known class with an interface its class object
// lacks gives E_NOINTERFACE, while an unknown class gives CLASS_E_CLASSNOTAVAILABLE even though
// the interface asked for is a valid one.
TEST_F(Server, ClassObjects) {
  const GUID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const GUID* clsid;
    const GUID* iid;
    HRESULT expected;
  } cases[] = {
      {&CLSID_VeltraneFilter, &IID_IClassFactory, S_OK},
      {&CLSID_VeltraneFilter, &IID_IUnknown, S_OK},
      {&CLSID_VeltranePropertyPage, &IID_IClassFactory, S_OK},
      {&CLSID_VeltranePropertyPage, &IID_IPersist, E_NOINTERFACE},
      {&unknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    ComRef<IUnknown> object;
    EXPECT_EQ(getClassObject(*c.clsid, *c.iid, object.OutVoid()), c.expected);
    // The pointer starts out null, so this also proves that a refused request leaves nothing in it
    // that the smart pointer would later release.
    EXPECT_EQ(static_cast<bool>(object), c.expected == S_OK);
  }
  EXPECT_EQ(getClassObject(CLSID_VeltraneFilter, IID_IClassFactory, nullptr), E_POINTER);
}

// The order of the steps matters: each unload check is made with a known set of things alive.
// First nothing is, then a filter without its factory, then a server lock without any object, and
// finally nothing again.
TEST_F(Server, CanUnloadOnlyWhenNothingLives) {
  EXPECT_EQ(canUnloadNow(), S_OK);
  ComRef<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_VeltraneFilter, IID_IClassFactory, factory.OutVoid()), S_OK);
  ComRef<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  // With the factory gone, the filter alone must hold the server in memory.
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // Aggregation asks for IUnknown only.
  ASSERT_EQ(getClassObject(CLSID_VeltraneFilter, IID_IClassFactory, factory.OutVoid()), S_OK);
  // The existing filter serves merely as a non-null outer object. The call is refused because it
  // asks for IBaseFilter instead of IUnknown, so no aggregate comes into being.
  ComRef<IUnknown> inner;
  EXPECT_EQ(factory->CreateInstance(filter.Get(), IID_IBaseFilter, inner.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  // The lock belongs to the server and not to this factory, so it has to survive the release of
  // both the factory and the filter below.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  filter.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "locked";
  // The factory that took the lock has been released, so a fresh one undoes it. Lock and unlock
  // must balance, or the last check would still see S_FALSE.
  ASSERT_EQ(getClassObject(CLSID_VeltraneFilter, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

std::wstring GuidString(const GUID& g) {
  // The text form with braces takes 38 characters and a terminator, so 64 leaves room to spare.
  // The same form names the keys under CLSID and the mapper's CLSID property, which is why plain
  // string comparison works.
  wchar_t text[64];
  StringFromGUID2(g, text, 64);
  return text;
}

// Reads one string below HKEY_CLASSES_ROOT; a null value name selects the key's default value. An
// absent key, a value of another type and text too long for the buffer all come back as the same
// marker, so a caller can't tell them apart.
std::wstring RegistryString(const std::wstring& key, const wchar_t* value) {
  wchar_t data[1024] = {};
  // The size is in bytes, not characters: 1024 wide characters make 2048.
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

// Asks the filter mapper for filters that accept audio input and have at least the given merit,
// then looks for this filter's class id among them. A failed enumeration also returns false, so a
// false result is best read beside a query that succeeded.
bool MapperLists(IFilterMapper2* mapper, DWORD minimumMerit) {
  ComRef<IEnumMoniker> found;
  // The mapper takes types as pairs of major type and subtype, so these two GUIDs count as one
  // type in the call. The null subtype matches any subtype.
  const GUID types[] = {MEDIATYPE_Audio, MEDIASUBTYPE_NULL};
  if (FAILED(mapper->EnumMatchingFilters(found.Out(), 0, FALSE, minimumMerit, TRUE, 1, types, nullptr, nullptr, FALSE,
                                         FALSE, 0, nullptr, nullptr, nullptr))) {
    return false;
  }
  for (;;) {
    ComRef<IMoniker> moniker;
    // Anything but S_OK means that no further moniker was delivered, so the list has ended without
    // a match.
    if (found->Next(1, moniker.Out(), nullptr) != S_OK) return false;
    ComRef<IPropertyBag> bag;
    // An entry whose properties can't be opened is skipped, so that another filter's broken
    // registration doesn't end the search.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) continue;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR &&
        GuidString(CLSID_VeltraneFilter) == v.bstrVal) {
      // The variant owns the string it was given, so it is cleared both on this early return and
      // at the end of the loop pass.
      VariantClear(&v);
      return true;
    }
    VariantClear(&v);
  }
}

// Runs regsvr32 in a process of its own and returns its exit code, where 0 means success. The /s
// switch suppresses the message boxes, which would otherwise wait for a click until the timeout.
DWORD RunRegsvr32(const std::wstring& arguments) {
  std::wstring command = L"regsvr32.exe /s " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write to the command line, so it gets the string's own writable buffer and
  // not a constant pointer.
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFFu;
  }
  // The wait ends after 60 seconds. If the process is still running then, the exit code reads as
  // STILL_ACTIVE, 259, which is not 0 and so fails the caller's check.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFFu;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// Works on the real registry of the environment it runs in: registers the library, inspects the
// result, then unregisters it and checks that the entries are gone. The first step has to succeed,
// since everything after it reads what that step wrote.
TEST(Registration, Regsvr32RegistersAndUnregisters) {
  const std::wstring dll = WindowsPath(VELTRANE_AX_PATH);
  ASSERT_EQ(RunRegsvr32(L"\"" + dll + L"\""), 0u);
  const std::wstring filterKey = L"CLSID\\" + GuidString(CLSID_VeltraneFilter);
  const std::wstring pageKey = L"CLSID\\" + GuidString(CLSID_VeltranePropertyPage);
  EXPECT_EQ(RegistryString(filterKey, nullptr), L"Veltrane 1.0");
  EXPECT_EQ(RegistryString(pageKey, nullptr), L"Veltrane 1.0 Property Page");
  for (const std::wstring& key : {filterKey, pageKey}) {
    EXPECT_EQ(RegistryString(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    const std::wstring path = RegistryString(key + L"\\InprocServer32", nullptr);
    EXPECT_NE(path.find(L"Veltrane.ax"), std::wstring::npos) << std::string(path.begin(), path.end());
  }
  {
    // The inner scope releases the mapper and the created filter before unregistration starts.
    ComRef<IFilterMapper2> mapper;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid()),
        S_OK);
    // The two queries together pin the merit down. The filter is found at a threshold of
    // MERIT_DO_NOT_USE but not at one more, so its merit is exactly that value.
    EXPECT_TRUE(MapperLists(mapper.Get(), MERIT_DO_NOT_USE)) << "registered with the mapper";
    EXPECT_FALSE(MapperLists(mapper.Get(), MERIT_DO_NOT_USE + 1)) << "never picked by intelligent connect";
    // A host creates it by class id.
    ComRef<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_VeltraneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid()),
              S_OK);
  }
  ASSERT_EQ(RunRegsvr32(L"/u \"" + dll + L"\""), 0u);
  EXPECT_EQ(RegistryString(filterKey, nullptr), L"<missing>");
  EXPECT_EQ(RegistryString(pageKey, nullptr), L"<missing>");
  ComRef<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid()),
            S_OK);
  // Uses the threshold that found the filter earlier, so its absence now can't be put down to its
  // merit.
  EXPECT_FALSE(MapperLists(mapper.Get(), MERIT_DO_NOT_USE));
}

// ---- identity and media types -------------------------------------------------------

TEST(EffectFilter, EveryFaceIsOneObject) {
  // COM's identity rule: whichever interface a client holds, asking it for IUnknown must give the
  // same pointer. Hosts compare these pointers to decide whether two interfaces belong to one
  // object.
  Filter f;
  const IID faces[] = {IID_IBaseFilter,           IID_IMediaFilter,   IID_IPersist,       IID_IEffectControl,
                       IID_ISpecifyPropertyPages, IID_IPersistStream, IID_IEffectPresets, IID_IAMovieSetup};
  for (const IID& iid : faces) {
    ComRef<IUnknown> face;
    ASSERT_EQ(f.unknown->QueryInterface(iid, face.OutVoid()), S_OK)
        << std::string(GuidString(iid).begin(), GuidString(iid).end());
    ComRef<IUnknown> back;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, back.OutVoid()), S_OK);
    EXPECT_EQ(back.Get(), f.unknown.Get());
  }
  EXPECT_EQ(f.unknown->QueryInterface(IID_IEffectControl, nullptr), E_POINTER);
  CLSID clsid;
  EXPECT_EQ(f.As<IPersistStream>(IID_IPersistStream)->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VeltraneFilter);
  EXPECT_EQ(f.As<IPersistStream>(IID_IPersistStream)->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(f.object->GetPin(0)->Name(), std::wstring(L"Input"));
  EXPECT_EQ(f.object->GetPin(1)->Name(), std::wstring(L"Output"));
  // Pin 0 is the input and pin 1 the output; an index past them yields null and no error code.
  EXPECT_EQ(f.object->GetPin(2), nullptr);
}

// Sample format and bit depth are judged together: 32 bits pass as float but fail as PCM, and 16
// bits pass as plain PCM but fail under the extensible tag. One and two channels are accepted, six
// are not.
TEST(EffectFilter, InputTypeAdmission) {
  Filter f;
  struct Case {
    const char* name;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    HRESULT expected;
  } cases[] = {
      {"16-bit mono 8000", WAVE_FORMAT_PCM, 1, 8000, 16, S_OK},
      {"16-bit stereo 96000", WAVE_FORMAT_PCM, 2, 96000, 16, S_OK},
      {"float stereo 44100", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32, S_OK},
      {"8-bit", WAVE_FORMAT_PCM, 2, 44100, 8, E_INVALIDARG},
      {"24-bit", WAVE_FORMAT_PCM, 2, 44100, 24, E_INVALIDARG},
      {"64-bit float", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64, E_INVALIDARG},
      {"32-bit PCM", WAVE_FORMAT_PCM, 2, 44100, 32, E_INVALIDARG},
      {"6 channels", WAVE_FORMAT_PCM, 6, 44100, 16, E_INVALIDARG},
      {"extensible", WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    const CMediaType type = MakeAudioType(c.tag, c.channels, c.rate, c.bits);
    EXPECT_EQ(f.object->CheckInputType(&type), c.expected) << c.name;
  }
  CMediaType compressed = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  // The rest of this type is the 16-bit stereo PCM that passes elsewhere, so the compression flag
  // alone causes the refusal. The video case below isolates the major type in the same way.
  compressed.SetTemporalCompression(true);
  EXPECT_EQ(f.object->CheckInputType(&compressed), E_INVALIDARG);
  CMediaType video = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  video.SetType(&MEDIATYPE_Video);
  EXPECT_EQ(f.object->CheckInputType(&video), E_INVALIDARG);
  CMediaType shortBlock = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  shortBlock.SetFormat(shortBlock.Format(), 14);
  EXPECT_EQ(f.object->CheckInputType(&shortBlock), E_INVALIDARG);
  // The rate and the block alignment are not examined.
  CMediaType oddAlign = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  reinterpret_cast<WAVEFORMATEX*>(oddAlign.Format())->nBlockAlign = 7;
  EXPECT_EQ(f.object->CheckInputType(&oddAlign), S_OK);
}

// The output must repeat the input's format, since the filter converts nothing. The failing rows
// differ from the input in sample rate, in channel count, and in sample format together with bit
// depth.
TEST(EffectFilter, TransformNeedsTheSameFormat) {
  Filter f;
  const CMediaType in = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  struct Case {
    CMediaType out;
    HRESULT expected;
  } cases[] = {
      {MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16), S_OK},
      {MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16), E_INVALIDARG},
      {MakeAudioType(WAVE_FORMAT_PCM, 1, 44100, 16), E_INVALIDARG},
      {MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(f.object->CheckTransform(&in, &c.out), c.expected);
}

// A test source offers a type with a wrong block alignment; the filter takes
// it, stores the recomputed record and proposes the normalised type.
TEST(EffectFilter, ConnectionNormalisesAndProposes) {
  Filter f;
  ComRef<IGraphBuilder> graph = NewGraph();
  HRESULT hr = S_OK;
  auto* source = new TestSourceFilter(&hr);
  ComRef<IBaseFilter> sourceRef;
  // Takes the first reference, as in the Filter helper. The raw source pointer stays usable for as
  // long as this reference is held.
  source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceRef.OutVoid());
  auto* sink = new TestSinkFilter(&hr);
  ComRef<IBaseFilter> sinkRef;
  sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkRef.OutVoid());
  ComRef<IBaseFilter> effect = f.As<IBaseFilter>(IID_IBaseFilter);
  ASSERT_EQ(graph->AddFilter(sourceRef.Get(), L"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(effect.Get(), L"effect"), S_OK);
  ASSERT_EQ(graph->AddFilter(sinkRef.Get(), L"sink"), S_OK);

  CMediaType offered = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(offered.Format());
  // Both derived fields are deliberately inconsistent. Two channels of 16 bits make a block of 2 *
  // 2 = 4 bytes, and 44100 blocks a second make 176400 bytes; these are the values expected back
  // after the connection.
  wf->nBlockAlign = 3;
  wf->nAvgBytesPerSec = 12345;
  source->Pin()->SetType(offered);

  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  WAVEFORMATEX got = {};
  // Starts at a value no check expects, so reading 0 proves that the call wrote to it. Before a
  // connection the sample rate is reported as 0 with success, whereas GetFormat fails.
  UINT32 rate = 99;
  EXPECT_EQ(control->GetFormat(&got, 0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(control->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 0u);
  CMediaType proposal;
  EXPECT_EQ(f.object->GetMediaType(0, &proposal), E_UNEXPECTED) << "no proposal before the input is connected";

  // Windows registered for notifications hear of each connection.
  HWND window = CreateWindowExW(0, L"STATIC", L"listener", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Registered before the first connection so that both connections are heard. The number 42 comes
  // back in the low word of each message.
  ASSERT_EQ(control->RegisterNotify(window, 42), S_OK);

  ASSERT_EQ(graph->ConnectDirect(PinOf(sourceRef.Get(), PINDIR_OUTPUT).Get(), PinOf(effect.Get(), PINDIR_INPUT).Get(),
                                 nullptr),
            S_OK);
  ASSERT_EQ(control->GetFormat(&got, 0), S_OK);
  EXPECT_EQ(got.nBlockAlign, 4);
  EXPECT_EQ(got.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(got.cbSize, 0);
  EXPECT_EQ(control->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 44100u);
  // Index 0 is the input and 1 the output, which is still unconnected here. An index with no pin
  // behind it, such as 2, gives the same error code and not E_INVALIDARG.
  EXPECT_EQ(control->GetFormat(&got, 1), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(control->GetFormat(&got, 2), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(control->GetFormat(nullptr, 0), E_POINTER);

  // The proposal for the output is built from the stored input format, so it carries the
  // recomputed 4 and 176400 and not the source's 3 and 12345.
  ASSERT_EQ(f.object->GetMediaType(0, &proposal), S_OK);
  const WAVEFORMATEX* p = WaveFormatOf(proposal);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nBlockAlign, 4);
  EXPECT_EQ(p->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(p->nSamplesPerSec, 44100u);
  // There is a single proposal. Index 1 ends the enumeration with a success code, while a negative
  // index is an error.
  EXPECT_EQ(f.object->GetMediaType(1, &proposal), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f.object->GetMediaType(-1, &proposal), E_INVALIDARG);

  ASSERT_EQ(
      graph->ConnectDirect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), PinOf(sinkRef.Get(), PINDIR_INPUT).Get(), nullptr),
      S_OK);
  ASSERT_EQ(control->GetFormat(&got, 1), S_OK);
  EXPECT_EQ(got.nBlockAlign, 4);

  // The notifications sit in the window's message queue, so they can be collected after both
  // connections. The high word tells the pins apart, 0 for the input and 1 for the output, and the
  // order follows the order of connection.
  std::vector<WPARAM> heard;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) heard.push_back(msg.wParam);
  EXPECT_EQ(heard, (std::vector<WPARAM>{MAKEWPARAM(42, 0), MAKEWPARAM(42, 1)}));
  DestroyWindow(window);
  // Taking the filters out of the graph breaks the pin connections, which hold references of their
  // own, before the local references go.
  graph->RemoveFilter(sinkRef.Get());
  graph->RemoveFilter(effect.Get());
  graph->RemoveFilter(sourceRef.Get());
}

// ---- IEffectControl by slot -------------------------------------------------------------

struct SlotCase {
  // Index of the value inside a ParamBlock.
  int32_t field;
  // Positions in the interface's function table, counted from 0 with the three IUnknown methods
  // first.
  int32_t getter, setter;
  // Switches travel as BYTE and levels as float, so this flag decides which function signature the
  // slot is cast to.
  bool isSwitch;
};

// Row n, counted from 0, has its getter at slot 7 + 2n and its setter right after it; the last
// row, n = 20, gives 47 and 48. Callers compiled against the interface rely on these positions, so
// reordering its methods would break them without any compile error.
const SlotCase kSlots[] = {
    {veltrane::kBass, 7, 8, false},
    {veltrane::kExcite, 9, 10, false},
    {veltrane::kStereo, 11, 12, false},
    {veltrane::kEqLow, 13, 14, false},
    {veltrane::kReserved16, 15, 16, false},
    {veltrane::kReserved20, 17, 18, false},
    {veltrane::kEqHigh, 19, 20, false},
    {veltrane::kReserved28, 21, 22, false},
    {veltrane::kReserved32, 23, 24, false},
    {veltrane::kReverbFeedback, 25, 26, false},
    {veltrane::kReverbDiffusion, 27, 28, false},
    {veltrane::kReverbMix, 29, 30, false},
    {veltrane::kLimit, 31, 32, false},
    {veltrane::kVolumeLeft, 33, 34, false},
    {veltrane::kVolumeRight, 35, 36, false},
    {veltrane::kEqOn, 37, 38, true},
    {veltrane::kReverbOn, 39, 40, true},
    {veltrane::kStereoOn, 41, 42, true},
    {veltrane::kLimitOn, 43, 44, true},
    {veltrane::kBypass, 45, 46, true},
    {veltrane::kLink, 47, 48, true},
};

template <typename Fn>
Fn Slot(IEffectControl* control, int32_t slot) {
  // A COM interface pointer points to an object whose first word is the address of its function
  // table. The chosen entry must then be called with the object as explicit first argument, and
  // nothing checks that Fn matches the slot's true signature.
  void** table = *reinterpret_cast<void***>(control);
  return reinterpret_cast<Fn>(table[slot]);
}

using GetParamsFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, veltrane::ParamBlock*);
using GetLevelFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, float*);
using PutLevelFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, float);
using GetSwitchFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, BYTE*);
using PutSwitchFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, BYTE);

TEST(EffectControl, EveryAccessorSitsInItsSlot) {
  for (const SlotCase& c : kSlots) {
    // A new filter for every row, so that all other fields are known to hold their defaults.
    Filter f;
    ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
    IEffectControl* raw = control.Get();
    // 0.8125 is 13/16, which a float holds exactly, so the checks can compare for equality.
    const float written = c.isSwitch ? 1.0f : 0.8125f;
    const float start = veltrane::ParamBlock::Defaults()[c.field];
    // If the default already equals the value to write, 0 is written instead. Otherwise a setter
    // that did nothing would pass; a switch that starts at 1, for example, is turned off.
    const float value = start == written ? 0.0f : written;
    if (c.isSwitch) {
      // Any non-zero byte means on. Writing 7 shows that the switch is stored as 1.0 and read back
      // as 1, not as the byte that was passed.
      ASSERT_EQ(Slot<PutSwitchFn>(raw, c.setter)(raw, value != 0.0f ? 7 : 0), S_OK);
    } else {
      ASSERT_EQ(Slot<PutLevelFn>(raw, c.setter)(raw, value), S_OK);
    }
    veltrane::ParamBlock block;
    ASSERT_EQ(Slot<GetParamsFn>(raw, 3)(raw, &block), S_OK);
    const veltrane::ParamBlock defaults = veltrane::ParamBlock::Defaults();
    // Looks at the whole block, not just the target, so a setter that reaches the wrong field
    // shows up both where the value is missing and where it landed.
    for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
      EXPECT_EQ(block[i], i == c.field ? value : defaults[i]) << "setter slot " << c.setter << " field " << i;
    }
    if (c.isSwitch) {
      BYTE got = 9;
      ASSERT_EQ(Slot<GetSwitchFn>(raw, c.getter)(raw, &got), S_OK);
      EXPECT_EQ(got, value != 0.0f ? 1 : 0) << "getter slot " << c.getter;
      EXPECT_EQ(Slot<GetSwitchFn>(raw, c.getter)(raw, nullptr), E_POINTER);
    } else {
      float got = -1;
      ASSERT_EQ(Slot<GetLevelFn>(raw, c.getter)(raw, &got), S_OK);
      EXPECT_EQ(got, value) << "getter slot " << c.getter;
      EXPECT_EQ(Slot<GetLevelFn>(raw, c.getter)(raw, nullptr), E_POINTER);
      // Out-of-range values are clamped, not refused.
      ASSERT_EQ(Slot<PutLevelFn>(raw, c.setter)(raw, 1.5f), S_OK);
      Slot<GetLevelFn>(raw, c.getter)(raw, &got);
      EXPECT_EQ(got, 1.0f);
    }
  }
}

TEST(EffectControl, FixedSlots) {
  Filter f;
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  IEffectControl* raw = control.Get();
  // Here the table is read directly, because these methods don't come in getter and setter pairs.
  // Moving any of them would make the casts below call a different method.
  void** table = *reinterpret_cast<void***>(raw);
  // GetFormat, the meters and the sample rate, called by slot number.
  using GetFormatFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, WAVEFORMATEX*, INT32);
  using SampleRateFn = HRESULT(STDMETHODCALLTYPE*)(IEffectControl*, UINT32*);
  WAVEFORMATEX wf;
  EXPECT_EQ(reinterpret_cast<GetFormatFn>(table[5])(raw, &wf, 0), VFW_E_NOT_CONNECTED);
  UINT32 rate = 7;
  EXPECT_EQ(reinterpret_cast<SampleRateFn>(table[51])(raw, &rate), S_OK);
  EXPECT_EQ(rate, 0u);
  // Starts below the meter's resting value, so the 0 that follows must have been written by the
  // call.
  float peak = -1;
  EXPECT_EQ(reinterpret_cast<GetLevelFn>(table[49])(raw, &peak), S_OK);
  EXPECT_EQ(peak, 0.0f) << "the initial peak reads as silence";
  EXPECT_EQ(reinterpret_cast<GetLevelFn>(table[50])(raw, nullptr), E_POINTER);
  EXPECT_EQ(raw->GetParams(nullptr), E_POINTER);
  EXPECT_EQ(raw->SetParams(nullptr), E_POINTER);
}

TEST(EffectControl, MeterLevels) {
  Filter f;
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  // Drives the filter's engine directly, without a graph, and reads the result through the COM
  // interface; both work on the same object.
  veltrane::Engine& engine = f.object->Engine();
  control->put_Bypass(1);
  const veltrane::WaveFormat format = [] {
    veltrane::WaveFormat w;
    w.formatTag = veltrane::kFormatIeeeFloat;
    w.channels = 1;
    w.samplesPerSec = 44100;
    w.bitsPerSample = 32;
    // One channel of 32 bits gives a block of 4 bytes, and 44100 of these a second give 176400.
    w.blockAlign = 4;
    w.avgBytesPerSec = 176400;
    return w;
  }();
  ASSERT_EQ(engine.Open(&format, &format), S_OK);
  float in[64] = {}, out[64];
  // One non-zero sample in a silent buffer, so the peak can come from nowhere else.
  in[10] = 0.5f;
  uint32_t n = 0, m = 0;
  // Announces a discontinuity with no data before the first real buffer. The counts are passed by
  // pointer, so they are set anew for the call that carries samples.
  engine.ProcessBuffer(veltrane::ModeDiscontinuity, nullptr, &n, nullptr, &m);
  n = m = 64;
  engine.ProcessBuffer(veltrane::ModeContinue, reinterpret_cast<uint8_t*>(in), &n, reinterpret_cast<uint8_t*>(out), &m);
  float left = 0, right = -1;
  control->get_PeakLeft(&left);
  control->get_PeakRight(&right);
  // The meter is not linear: a peak of 0.5 reads as about 0.9164, while silence reads as 0.
  EXPECT_NEAR(left, 0.9164, 1e-4);
  EXPECT_EQ(right, 0.0f) << "mono float moves only the first meter";
  float again = 0;
  control->get_PeakLeft(&again);
  EXPECT_EQ(again, left) << "reading does not reset the peak";
  engine.Close();
}

// Shows through return codes alone that there are two notification slots, that registering a
// window again reuses its slot, and that a slot held by a destroyed window becomes free once a
// notification has been attempted.
TEST(EffectControl, NotificationSlotsOnRealWindows) {
  Filter f;
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  auto makeWindow = [] {
    return CreateWindowExW(0, L"STATIC", L"w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  };
  HWND a = makeWindow(), b = makeWindow(), c = makeWindow();
  // An id of 0 asks for removal, and removing a window that was never registered still succeeds.
  EXPECT_EQ(control->RegisterNotify(c, 0), S_OK) << "removing an unregistered window";
  EXPECT_EQ(control->RegisterNotify(a, 5), S_OK);
  // The same window with a new id replaces the earlier entry. Had it taken a second slot, the
  // registration of b on the next line would have found none left.
  EXPECT_EQ(control->RegisterNotify(a, 7), S_OK);
  EXPECT_EQ(control->RegisterNotify(b, 9), S_OK);
  EXPECT_EQ(control->RegisterNotify(c, 3), E_OUTOFMEMORY);
  DestroyWindow(a);

  // A successful load notifies with high word 100 and frees the dead slot.
  ComRef<IStream> stream;
  // TRUE lets the stream free its memory block on its last release, so the test has nothing to
  // free itself.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
  ComRef<IPersistStream> persist = f.As<IPersistStream>(IID_IPersistStream);
  ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  LARGE_INTEGER zero = {};
  // Saving leaves the position at the end of the record and loading reads from the current
  // position, so without this rewind the load would find no data.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(persist->Load(stream.Get()), S_OK);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, b, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(MAKEWPARAM(9, 100)));
  EXPECT_EQ(msg.lParam, 0);
  // The same call failed with E_OUTOFMEMORY above; it succeeds now because the load's notification
  // dropped the destroyed window a.
  EXPECT_EQ(control->RegisterNotify(c, 3), S_OK);
  DestroyWindow(b);
  DestroyWindow(c);
}

// ---- persistence and presets ------------------------------------------------------------

std::vector<uint8_t> StreamBytes(IStream* stream) {
  HGLOBAL memory = nullptr;
  GetHGlobalFromStream(stream, &memory);
  // The length comes from the stream and not from the memory block, since a global block can be
  // larger than the data written into it.
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  // The stream still owns the block, so it is locked for the copy and unlocked again, but not
  // freed.
  void* p = GlobalLock(memory);
  std::memcpy(bytes.data(), p, bytes.size());
  GlobalUnlock(memory);
  return bytes;
}

ComRef<IStream> StreamOf(const std::vector<uint8_t>& bytes) {
  ComRef<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
  ULONG written = 0;
  // An empty vector may have a null data pointer, so nothing is written and the stream simply
  // stays empty.
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

TEST(Persistence, SaveWritesTheRecordAndLoadRestoresIt) {
  Filter f;
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  ComRef<IPersistStream> persist = f.As<IPersistStream>(IID_IPersistStream);
  veltrane::ParamBlock chosen;
  // The values run from 1/32 to 21/32. They all differ, so swapped fields would show; they are
  // exact in a float, and they lie between 0 and 1, so clamping leaves them alone.
  for (int32_t i = 0; i < veltrane::kParamCount; ++i) chosen[i] = static_cast<float>(i + 1) / 32.0f;
  control->SetParams(&chosen);

  ULARGE_INTEGER size = {};
  EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
  // The record is 4 bytes of size, 16 bytes of interface id and 21 floats of 4 bytes each: 4 + 16
  // + 84 = 104. The size field counts itself, and the values start at offset 20.
  EXPECT_EQ(size.QuadPart, 104u);

  ComRef<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  const std::vector<uint8_t> bytes = StreamBytes(stream.Get());
  ASSERT_EQ(bytes.size(), 104u);
  uint32_t recordSize;
  std::memcpy(&recordSize, bytes.data(), 4);
  EXPECT_EQ(recordSize, 104u);
  EXPECT_EQ(std::memcmp(bytes.data() + 4, &IID_IEffectControl, 16), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 20, &chosen, 84), 0);

  const veltrane::ParamBlock defaults = veltrane::ParamBlock::Defaults();
  // Overwrites the chosen values first, so that finding them again proves the load brought them
  // back.
  control->SetParams(&defaults);
  ASSERT_EQ(persist->Load(StreamOf(bytes).Get()), S_OK);
  veltrane::ParamBlock loaded;
  control->GetParams(&loaded);
  EXPECT_EQ(std::memcmp(&loaded, &chosen, sizeof loaded), 0) << "all 21 values, reserved fields included";
}

TEST(Persistence, RefusedRecordsLeaveTheParameters) {
  veltrane::ParamBlock good = veltrane::ParamBlock::Defaults();
  std::vector<uint8_t> record(104);
  veltrane::ParamRecord::Serialise(good, record.data());
  std::vector<uint8_t> size100 = record;
  // The size is stored with its low byte first, so changing byte 0 turns 104 into 100.
  size100[0] = 100;
  std::vector<uint8_t> wrongId = record;
  // Byte 7 lies within the id, which occupies bytes 4 to 19; a single flipped bit is enough for
  // the record to be refused.
  wrongId[7] ^= 0x40;
  // 60 bytes hold the 20-byte header and 10 of the 21 values, so a loader that stored values as it
  // read them would leave the parameters half changed. The next record stops 8 bytes into the id.
  std::vector<uint8_t> shortRecord(record.begin(), record.begin() + 60);
  std::vector<uint8_t> headerOnly(record.begin(), record.begin() + 12);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"size 100", size100},
               {"wrong id", wrongId},
               {"ends inside the block", shortRecord},
               {"ends inside the header", headerOnly},
               {"empty", {}}};
  for (const Case& c : cases) {
    Filter f;
    ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
    // Differs from the default of 0, so a failed load that reset the parameters would be noticed
    // as well.
    control->put_Bass(0.25f);
    ComRef<IPersistStream> persist = f.As<IPersistStream>(IID_IPersistStream);
    persist->Save(StreamOf({}).Get(), TRUE);  // clean
    EXPECT_EQ(persist->Load(StreamOf(c.bytes).Get()), E_FAIL) << c.name;
    float bass = 0;
    control->get_Bass(&bass);
    EXPECT_EQ(bass, 0.25f) << c.name;
    EXPECT_EQ(persist->IsDirty(), S_FALSE) << c.name;
  }
}

TEST(Persistence, LoadClampsAndMarksDirty) {
  veltrane::ParamBlock wild = veltrane::ParamBlock::Defaults();
  // One value above the range and one below it: 1.7 must load as 1.0, and -3.0 must load as a
  // switch that is off.
  wild[veltrane::kBass] = 1.7f;
  wild[veltrane::kBypass] = -3.0f;
  std::vector<uint8_t> record(104);
  veltrane::ParamRecord::Serialise(wild, record.data());
  // Serialise stores what it is given; put the raw values back to be sure.
  std::memcpy(record.data() + 20, &wild, 84);
  Filter f;
  ComRef<IPersistStream> persist = f.As<IPersistStream>(IID_IPersistStream);
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  // Clears the dirty flag, which a new filter has set, so that the flag found at the end can only
  // come from the load.
  persist->Save(StreamOf({}).Get(), TRUE);
  ASSERT_EQ(persist->Load(StreamOf(record).Get()), S_OK);
  float bass = 0;
  BYTE bypass = 9;
  control->get_Bass(&bass);
  control->get_Bypass(&bypass);
  EXPECT_EQ(bass, 1.0f);
  EXPECT_EQ(bypass, 0);
  EXPECT_EQ(persist->IsDirty(), S_OK);
}

// A filter starts out dirty and becomes clean only through a save that asks for the flag to be
// cleared. Setting a value it already has keeps it clean; a real change makes it dirty again.
TEST(Persistence, DirtySequence) {
  Filter f;
  ComRef<IPersistStream> persist = f.As<IPersistStream>(IID_IPersistStream);
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  EXPECT_EQ(persist->IsDirty(), S_OK) << "a new filter";
  ASSERT_EQ(persist->Save(StreamOf({}).Get(), FALSE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK) << "save without clearing";
  ASSERT_EQ(persist->Save(StreamOf({}).Get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  control->put_EqLow(0.5f);  // the value it already has
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  control->put_EqLow(0.6f);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  EXPECT_EQ(persist->Load(nullptr), E_POINTER);
  EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
}

TEST(Presets, TheDefaultPreset) {
  Filter f;
  ComRef<IEffectPresets> presets = f.As<IEffectPresets>(IID_IEffectPresets);
  ComRef<IEffectControl> control = f.As<IEffectControl>(IID_IEffectControl);
  INT32 count = 0;
  EXPECT_EQ(presets->GetPresetCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(presets->GetPresetCount(nullptr), E_POINTER);
  WCHAR name[64];
  EXPECT_EQ(presets->GetPresetName(0, name, 64), S_OK);
  EXPECT_STREQ(name, L"(Default)");
  EXPECT_EQ(presets->GetPresetName(1, name, 64), E_INVALIDARG);
  EXPECT_EQ(presets->GetPresetName(0, nullptr, 64), E_POINTER);
  // A length of 0 leaves no room even for the terminator, so it is refused, whereas a buffer that
  // is merely too short gets a shortened name.
  EXPECT_EQ(presets->GetPresetName(0, name, 0), E_INVALIDARG);
  EXPECT_EQ(presets->SelectPreset(-1), E_INVALIDARG);
  EXPECT_EQ(presets->SelectPreset(1), E_INVALIDARG);

  // Two fields with different defaults, 0 and 0.5, are moved away first, so selecting the preset
  // has to restore real defaults and not just zero everything.
  control->put_Bass(0.9f);
  control->put_EqLow(0.1f);
  EXPECT_EQ(presets->SelectPreset(0), S_OK);
  float bass = -1, eqLow = -1;
  control->get_Bass(&bass);
  control->get_EqLow(&eqLow);
  EXPECT_EQ(bass, 0.0f);
  EXPECT_EQ(eqLow, 0.5f);
}

TEST(Presets, NameNeverRunsPastTheBuffer) {
  Filter f;
  ComRef<IEffectPresets> presets = f.As<IEffectPresets>(IID_IEffectPresets);
  // The name has 9 characters and needs 10 with its terminator. Length 1 holds the terminator
  // alone, 4 and 9 cut the name to 3 and 8 characters, 10 fits exactly and 11 leaves one over.
  for (INT32 length : {1, 4, 9, 10, 11}) {
    WCHAR buffer[16];
    // Fills the whole buffer with a marker, so that any write at or beyond the stated length can
    // be seen afterwards.
    for (WCHAR& ch : buffer) ch = L'#';
    EXPECT_EQ(presets->GetPresetName(0, buffer, length), S_OK);
    const std::wstring full = L"(Default)";
    const size_t kept = std::min<size_t>(full.size(), static_cast<size_t>(length - 1));
    EXPECT_EQ(std::wstring(buffer), full.substr(0, kept)) << length;
    for (int32_t i = length; i < 16; ++i) EXPECT_EQ(buffer[i], L'#') << "wrote past length " << length;
  }
}

TEST(PropertyPages, NamesThePage) {
  Filter f;
  ComRef<ISpecifyPropertyPages> pages = f.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
  CAUUID list = {};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_VeltranePropertyPage);
  // GetPages allocates the array with the COM task allocator, and ownership passes to the caller,
  // who must free it with the same allocator.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

}  // namespace
