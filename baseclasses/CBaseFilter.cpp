#include "CBaseFilter.h"

#include <new>

#include "CBasePin.h"
#include "CEnumPins.h"

CBaseFilter::CBaseFilter(LPCWSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName, outer), m_pLock(lock), m_clsid(clsid) {}

// phr is not written, so a caller that tests it must set it to S_OK beforehand.
CBaseFilter::CBaseFilter(LPCWSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(objectName, outer, lock, clsid) {}

// Only the clock is counted; the graph and its sink are borrowed pointers and must not be released
// here.
CBaseFilter::~CBaseFilter() {
  if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// Ends in stopped even when a pin fails, and returns the first failure: pins answering S_OK,
// E_FAIL and VFW_E_NO_ALLOCATOR give E_FAIL. A filter that is already stopped touches no pin.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int32_t i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      // Every pin is deactivated even after a failure, so none keeps streaming.
      const HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

// Pins are activated only when coming from stopped. From running just the state changes, so the
// allocators stay committed.
HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int32_t i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      // An unconnected output pin has no allocator and its Active would fail with
      // VFW_E_NO_ALLOCATOR; without this test one spare pin would keep the filter from starting.
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  if (m_State == State_Stopped) {
    // Going through Pause gives every connected pin its Active before its Run. Pause takes the
    // filter lock again, so the owning thread must be able to re-enter that lock.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int32_t i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is ignored: state changes complete inside Stop, Pause and Run, so there is nothing
// pending to wait for.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD /*milliseconds*/, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new reference is taken before the old one is dropped, which keeps the clock alive when the
  // same one is set twice.
  if (clock != nullptr) clock->AddRef();
  IReferenceClock* old = nullptr;
  {
    CAutoLock info(&m_csInfo);
    old = m_pClock;
    m_pClock = clock;
  }
  // A last Release may run the clock's own teardown, so it waits until the leaf lock is free.
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  // Holding the lock keeps SetSyncSource from releasing the clock between the copy and the AddRef.
  // Without a clock the caller gets null and S_OK.
  CAutoLock info(&m_csInfo);
  *clock = m_pClock;
  // AddRef on a clock only bumps its count; it calls nothing back.
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = new (std::nothrow) CEnumPins(this);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  *pin = nullptr;
  // The pins and their ids are fixed once made, so no lock is needed.
  for (int32_t i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    if (candidate == nullptr) continue;
    LPWSTR candidateId = nullptr;
    if (FAILED(candidate->QueryId(&candidateId))) continue;
    const bool same = lstrcmpW(candidateId, id) == 0;
    CoTaskMemFree(candidateId);
    if (same) {
      *pin = candidate;
      // The caller owns this reference. Pins count on their filter, so holding a found pin keeps
      // the whole filter alive.
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock lock(&m_csInfo);
  // A longer name is cut to MAX_FILTER_NAME - 1 characters and still terminated.
  lstrcpynW(info->achName, m_name.c_str(), MAX_FILTER_NAME);
  info->pGraph = m_pGraph;
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

// A null graph means the filter is leaving: graph, sink and name are all cleared.
HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  // Neither the graph nor its event sink is referenced: the graph holds the
  // filter, and a reference back would keep both alive forever.
  IMediaEventSink* eventSink = nullptr;
  if (graph != nullptr) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      eventSink = sink;
      sink->Release();
    }
  }
  // Taken only after the graph has been queried, because QueryInterface runs code outside this
  // class.
  CAutoLock info(&m_csInfo);
  m_pGraph = graph;
  m_pSink = eventSink;
  m_name = (graph != nullptr && name != nullptr) ? name : L"";
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo == nullptr) return E_POINTER;
  *vendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(int32_t code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type) {
  IFilterGraph* graph = m_pGraph;
  if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
  // Without a type the pins negotiate afresh; ReconnectEx with no type would
  // insist on the old one.
  if (type == nullptr) return graph->Reconnect(pin);
  IFilterGraph2* graph2 = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)))) {
    const HRESULT hr = graph2->ReconnectEx(pin, type);
    graph2->Release();
    return hr;
  }
  // A graph without IFilterGraph2 cannot be given the type, so the pins negotiate one themselves.
  return graph->Reconnect(pin);
}

namespace {

// The filter mapper, created per call: registration happens rarely and
// usually in a process (regsvr32) that has nothing else of ours alive.
HRESULT CreateMapper(IFilterMapper2** mapper) {
  // The calling thread must have initialised COM, or this fails and registration returns the
  // error.
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

}  // namespace

HRESULT STDMETHODCALLTYPE CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (setup == nullptr) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = setup->dwMerit;
  record.cPins = setup->nPins;
  record.rgPins = setup->lpPin;
  hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &record);
  mapper->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (setup == nullptr) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  // Category, null instance and class id must match those given in Register, or the entry is not
  // found.
  hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
  mapper->Release();
  // Registration starts with an unregistration; nothing to remove is no failure.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
  return hr;
}
