#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "AMovieSetup.h"
#include "CAutoLock.h"
#include "CCritSec.h"
#include "CUnknown.h"

class CBasePin;

// CBaseFilter implements IBaseFilter (with IMediaFilter and IPersist) and
// IAMovieSetup for a filter whose pins derive from CBasePin. It keeps the filter
// state, the reference clock, the stream start time and the graph it joined.
// State changes run under the filter lock given to the constructor and reach
// every connected pin: Pause from stopped calls Active, Stop calls Inactive,
// Run calls Run(start). The questions other filters ask (GetState,
// GetSyncSource, QueryFilterInfo, FindPin) take no filter lock; see the lock
// order below. It holds no reference on the graph (the graph owns the
// filter), and registers itself with the filter mapper from GetSetupData.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(LPCWSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(LPCWSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;

  // IAMovieSetup: (un)registers GetSetupData() with the filter mapper in the
  // legacy DirectShow filter category. Unregistering a filter that is not
  // registered succeeds.
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  // Pins by index 0 .. GetPinCount()-1; null for any other index.
  virtual int32_t GetPinCount() = 0;
  virtual CBasePin* GetPin(int32_t n) = 0;
  // The registration record, or null for a filter that is not registered.
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }
  // Pin enumerators report VFW_E_ENUM_OUT_OF_SYNC once this changes.
  virtual int32_t GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }

  bool IsActive() const { return m_State != State_Stopped; }
  bool IsStopped() const { return m_State == State_Stopped; }
  FILTER_STATE State() const { return m_State; }
  // The graph the filter is in (not referenced), or null.
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Posts an event to the graph's event sink; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(int32_t code, LONG_PTR param1, LONG_PTR param2);
  // Asks the graph to reconnect a pin of this filter: with a type through
  // IFilterGraph2::ReconnectEx, without one through IFilterGraph::Reconnect
  // (fresh negotiation). The graph may do it later, on a thread of its own.
  // VFW_E_NOT_IN_GRAPH outside a graph.
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);
  CCritSec* FilterLock() const { return m_pLock; }

 protected:
  // Lock order, for this class and every filter and pin built on it:
  //   1. the filter lock (m_pLock): state changes (Stop, Pause, Run) and
  //      connection changes; a state change may then take
  //   2. the filter's streaming locks (a transform filter's receive lock),
  //      which its streaming path holds while it calls downstream; and last
  //   3. the leaf locks (m_csInfo here, a pin's connection lock), held only
  //      to copy a few fields (and AddRef what they point to), never while
  //      calling anything that could wait.
  // A lock is only ever taken while holding locks above it, never below.
  // Whatever another filter may call on a streaming thread -- a pin's
  // ConnectedTo, ConnectionMediaType, QueryPinInfo, the seeking pass-through,
  // GetState, GetSyncSource, QueryFilterInfo, FindPin -- takes no filter
  // lock: that thread holds a streaming lock of ours, and a Stop holding the
  // filter lock waits for it, so a filter lock taken there would close a
  // cycle. For the same reason nothing calls downstream while holding the
  // filter lock if the call can wait for the streaming thread (flushing).
  CCritSec* const m_pLock;
  mutable CCritSec m_csInfo;  // leaf: m_pClock, m_pGraph, m_name for the queries
  const CLSID m_clsid;
  // Written under the filter lock, read by anyone at any time.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  std::wstring m_name;
  int32_t m_PinVersion = 1;
};
