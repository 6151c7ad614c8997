// The server side of the base classes: class objects, the factory's
// creation and aggregation rules, the unload answer, and registration in the
// registry and with the runtime's filter mapper.
#include <gtest/gtest.h>

#include <string>

#include "BaseClasses.h"
#include "ComRef.h"
#include "NegateFilter.h"
#include "TestGuids.h"

namespace {

// This one table feeds class lookup, registration and unregistration in the tests below.
// kClsidTestSink is left out of it, which lets the lookup test use that id as a class the server
// does not know. The name here is also what the registration test expects as the default value of
// the class key.
const CFactoryTemplate kTemplates[] = {
    {L"Veltrane test negate", &kClsidNegateFilter, NegateFilter::CreateInstance, nullptr, NegateFilter::SetupRecord()},
};
// Passed beside the table wherever it is used, so it has to change together with the number of
// entries.
constexpr int32_t kTemplateCount = 1;

// An outer object for aggregation tests: counts its references and answers
// only IUnknown itself.
class OuterUnknown : public IUnknown {
 public:
  // Counts every query, refused ones too, so a test can tell that a call on an aggregated object
  // arrived here.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Neither method destroys the object: it lives on a test's stack, and the count, starting at 1
  // for that owner, is only there to be read.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  int32_t refs = 1;
  int32_t queries = 0;
};

// The HRESULT is dropped, so a caller learns of a failure only from an empty reference. While the
// returned reference lives, the factory counts as an active object for CanUnloadNow.
ComRef<IClassFactory> Factory() {
  ComRef<IClassFactory> factory;
  ComServer::GetClassObject(kTemplates, kTemplateCount, kClsidNegateFilter, IID_IClassFactory, factory.OutVoid());
  return factory;
}

// The path is relative to HKEY_CLASSES_ROOT. A GUID in braces takes 38 characters and the
// terminator one more, so 40 is enough.
std::wstring ClassKey() {
  wchar_t text[40] = {};
  StringFromGUID2(kClsidNegateFilter, text, 40);
  return std::wstring(L"CLSID\\") + text;
}

// A null name reads the key's default value. On failure the caller's string keeps its old content,
// so only the return value tells whether the entry exists.
bool ReadString(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  wchar_t buffer[MAX_PATH * 2] = {};
  // The size goes in as bytes, not characters.
  DWORD bytes = sizeof(buffer);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  *value = buffer;
  return true;
}

// Whether the mapper lists the test filter among audio filters of at least this merit.
bool MapperLists(DWORD merit) {
  ComRef<IFilterMapper2> mapper;
  if (FAILED(
          CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid())))
    return false;
  // One pair of major type and subtype, which is why the count passed below is 1 and not 2;
  // GUID_NULL matches any subtype.
  const GUID audio[2] = {MEDIATYPE_Audio, GUID_NULL};
  ComRef<IEnumMoniker> found;
  // The mapper is asked for filters with an input pin that takes audio; no output pin and no exact
  // match are demanded. The merit is a lower bound.
  if (mapper->EnumMatchingFilters(found.Out(), 0, FALSE, merit, TRUE, 1, audio, nullptr, nullptr, FALSE, FALSE, 0,
                                  nullptr, nullptr, nullptr) != S_OK)
    return false;
  wchar_t wanted[40] = {};
  StringFromGUID2(kClsidNegateFilter, wanted, 40);
  for (;;) {
    ComRef<IMoniker> moniker;
    // The end of the list gives S_FALSE, so anything but S_OK means the filter was not found.
    if (found->Next(1, moniker.Out(), nullptr) != S_OK) return false;
    ComRef<IPropertyBag> bag;
    // An entry whose properties cannot be opened is passed over, as the wanted one may come later.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) continue;
    VARIANT value;
    VariantInit(&value);
    // The mapper gives the class id as text, so it is compared in that form, ignoring case. The
    // result is taken before VariantClear frees the string.
    const bool match =
        SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR && lstrcmpiW(value.bstrVal, wanted) == 0;
    VariantClear(&value);
    if (match) return true;
  }
}

TEST(ComServerTest, ClassObjectsAreHandedOutOnlyForKnownClassesAndInterfaces) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"factory", &kClsidNegateFilter, &IID_IClassFactory, S_OK},
      {"unknown", &kClsidNegateFilter, &IID_IUnknown, S_OK},
      {"other interface", &kClsidNegateFilter, &IID_IPersist, E_NOINTERFACE},
      {"other class", &kClsidTestSink, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so the null check below proves that a refused call cleared the
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, ComServer::GetClassObject(kTemplates, kTemplateCount, *c.clsid, *c.iid, &object)) << c.name;
    if (c.expected == S_OK) {
      ASSERT_NE(nullptr, object) << c.name;
      // Success hands over a reference; keeping it would make the unload test find a live object.
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(nullptr, object) << c.name;
    }
  }
  EXPECT_EQ(E_POINTER,
            ComServer::GetClassObject(kTemplates, kTemplateCount, kClsidNegateFilter, IID_IClassFactory, nullptr));
}

TEST(ComServerTest, FactoryCreatesFiltersAndRefusesWhatAggregationForbids) {
  ComRef<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
  OuterUnknown outer;
  void* object = reinterpret_cast<void*>(1);
  // An outer object may only be given together with a request for IUnknown, because the outer
  // object needs the inner unknown to control the filter's lifetime.
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);

  ComRef<IBaseFilter> filter;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()));
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
  EXPECT_TRUE(clsid == kClsidNegateFilter);
  // One object, one identity: every face gives the same IUnknown.
  ComRef<IUnknown> viaFilter = filter.As<IUnknown>(IID_IUnknown);
  ComRef<IMediaFilter> media = filter.As<IMediaFilter>(IID_IMediaFilter);
  ComRef<IAMovieSetup> setup = filter.As<IAMovieSetup>(IID_IAMovieSetup);
  ASSERT_TRUE(media);
  ASSERT_TRUE(setup);
  EXPECT_EQ(viaFilter.Get(), media.As<IUnknown>(IID_IUnknown).Get());
  EXPECT_EQ(viaFilter.Get(), setup.As<IUnknown>(IID_IUnknown).Get());
}

TEST(ComServerTest, AggregatedFilterDelegatesToItsOuterObject) {
  ComRef<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  OuterUnknown outer;
  // Raw pointers are used here because the test follows each reference by hand.
  IUnknown* inner = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
  ASSERT_NE(nullptr, inner);
  EXPECT_NE(static_cast<IUnknown*>(&outer), inner);

  // The inner unknown answers for the object; its faces count on the outer one.
  IBaseFilter* face = nullptr;
  ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&face)));
  // Taken after the query, which has already added its own reference to the outer object. Only the
  // change matters: one up with AddRef, then back.
  const int32_t outerRefs = outer.refs;
  face->AddRef();
  EXPECT_EQ(outerRefs + 1, outer.refs);
  face->Release();
  EXPECT_EQ(outerRefs, outer.refs);
  IUnknown* identity = nullptr;
  // Asked through a face, the question goes on to the outer object, which answers with itself and
  // takes a reference on itself.
  ASSERT_EQ(S_OK, face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  EXPECT_GE(outer.queries, 1);
  identity->Release();
  face->Release();  // the reference the inner query took, which went to the outer object

  const int32_t alive = CUnknown::ObjectsActive();
  // The inner unknown keeps its own count, untouched by the calls on the face, so this release is
  // the last one and destroys the filter.
  EXPECT_EQ(0u, inner->Release());
  EXPECT_LT(CUnknown::ObjectsActive(), alive);
}

TEST(ComServerTest, ServerCanUnloadOnlyWithNoObjectsAndNoLocks) {
  // Holds only if the tests that ran before in this process let go of their objects and locks.
  ASSERT_EQ(S_OK, ComServer::CanUnloadNow());
  ComRef<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  // The factory itself keeps the module loaded.
  EXPECT_EQ(S_FALSE, ComServer::CanUnloadNow());
  ComRef<IBaseFilter> filter;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()));
  // The lock belongs to the server, not to this factory: it outlives the reset below, and another
  // factory undoes it at the end.
  ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  factory.Reset();
  EXPECT_EQ(S_FALSE, ComServer::CanUnloadNow());
  // Pins and enumerators live and die with the filter.
  ComRef<IEnumPins> pins;
  ASSERT_EQ(S_OK, filter->EnumPins(pins.Out()));
  ComRef<IPin> pin;
  ASSERT_EQ(S_OK, pins->Next(1, pin.Out(), nullptr));
  pins.Reset();
  filter.Reset();
  EXPECT_EQ(S_FALSE, ComServer::CanUnloadNow());  // the pin still holds the filter
  pin.Reset();
  EXPECT_EQ(S_FALSE, ComServer::CanUnloadNow());  // the lock
  ComRef<IClassFactory> again = Factory();
  ASSERT_EQ(S_OK, again->LockServer(FALSE));
  again.Reset();
  EXPECT_EQ(S_OK, ComServer::CanUnloadNow());
}

TEST(ComServerTest, RegistrationWritesTheClassKeysAndTheMapperEntry) {
  ASSERT_EQ(S_OK, ComServer::RegisterServer(kTemplates, kTemplateCount));
  std::wstring value;
  ASSERT_TRUE(ReadString(ClassKey(), nullptr, &value));
  EXPECT_EQ(L"Veltrane test negate", value);
  wchar_t module[MAX_PATH] = {};
  // A null module handle names the running program, which is the module here since the server code
  // is linked into the test.
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  ASSERT_TRUE(ReadString(ClassKey() + L"\\InprocServer32", nullptr, &value));
  EXPECT_EQ(std::wstring(module), value);
  ASSERT_TRUE(ReadString(ClassKey() + L"\\InprocServer32", L"ThreadingModel", &value));
  EXPECT_EQ(L"Both", value);
  // Listed at its merit, so never above it: automatic graph building leaves it out.
  EXPECT_TRUE(MapperLists(MERIT_DO_NOT_USE));
  EXPECT_FALSE(MapperLists(MERIT_DO_NOT_USE + 1));
  // Registering again replaces the entry instead of failing.
  EXPECT_EQ(S_OK, ComServer::RegisterServer(kTemplates, kTemplateCount));

  ASSERT_EQ(S_OK, ComServer::UnregisterServer(kTemplates, kTemplateCount));
  EXPECT_FALSE(ReadString(ClassKey(), nullptr, &value));
  EXPECT_FALSE(MapperLists(MERIT_DO_NOT_USE));
  // Nothing left to remove is no failure.
  EXPECT_EQ(S_OK, ComServer::UnregisterServer(kTemplates, kTemplateCount));
  // Registering and unregistering must leave no object or lock behind.
  EXPECT_EQ(S_OK, ComServer::CanUnloadNow());
}

}  // namespace
