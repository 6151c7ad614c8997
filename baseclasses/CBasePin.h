#pragma once

#include <windows.h>

#include <dshow.h>

#include <cstdint>
#include <string>

#include "CBaseFilter.h"
#include "CMediaType.h"
#include "CUnknown.h"

// CBasePin implements IPin: connection, media-type negotiation and the
// connection's bookkeeping (peer pin, agreed type, segment). A pin is not an
// object of its own lifetime: its AddRef/Release go to the owning filter, which
// deletes its pins. Every connection change runs under the filter lock; the
// answers about the connection (ConnectedTo, ConnectionMediaType,
// QueryPinInfo) take only the pin's connection lock, a leaf in the lock order
// written down in CBaseFilter.h, because other filters ask them from their
// streaming threads while ours may be waiting for them in a Stop.
//
// Connecting (output side, Connect): with a complete type, only that type is
// tried; otherwise the receiving pin's preferred types are tried first, then
// this pin's own (GetMediaType), skipping those that do not match a partial
// type. One attempt = CheckConnect, CheckMediaType, SetMediaType, the peer's
// ReceiveConnection, CompleteConnect; a failed attempt is undone completely.
// Receiving (input side, ReceiveConnection): CheckConnect, CheckMediaType,
// SetMediaType, CompleteConnect. Neither is possible unless the filter is stopped.
class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
           PIN_DIRECTION direction);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The pin's references are the filter's.
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  // A copy of `text` in task memory, as QueryId hands its answer out.
  static HRESULT CopyIdText(const WCHAR* text, LPWSTR* id);
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Hooks for derived pins.
  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // Records the agreed type (m_mt).
  virtual HRESULT SetMediaType(const CMediaType* type);
  // The pin's preferred types by position: S_OK, VFW_S_NO_MORE_ITEMS past the
  // end, an error when it has none.
  virtual HRESULT GetMediaType(int32_t position, CMediaType* type);
  // Checks the peer before any type is tried: the base refuses a pin of the same direction.
  virtual HRESULT CheckConnect(IPin* pin);
  // Undoes CheckConnect/CompleteConnect work; called on disconnection and on a failed attempt.
  virtual HRESULT BreakConnect();
  // The connection stands (peer and type are set); a failure undoes it.
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // Filter state changes, called only while the pin is connected.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  bool IsStopped() const { return m_pFilter->IsStopped(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  PIN_DIRECTION Direction() const { return m_dir; }
  LPCWSTR Name() const { return m_name.c_str(); }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  // Media-type enumerators report VFW_E_ENUM_OUT_OF_SYNC once this changes.
  virtual int32_t GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

 protected:
  virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
  virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
  virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
  // Records the peer (referenced) and forgets it again, under the connection lock.
  void SetConnected(IPin* peer);
  // Forgets the peer and the type after a failed attempt or a disconnection.
  void DropConnection();

  CBaseFilter* const m_pFilter;
  CCritSec* const m_pLock;
  const std::wstring m_name;
  const PIN_DIRECTION m_dir;
  // Set by the connection paths under the filter lock, and changed only
  // while the filter is stopped; m_csConnection is held while they change
  // and by the answers above, so those never see a half-made connection.
  mutable CCritSec m_csConnection;
  IPin* m_Connected = nullptr;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = MAXLONGLONG;
  double m_dRate = 1.0;
  // Whether Connect tries this pin's types before the receiving pin's.
  bool m_bTryMyTypesFirst = false;
  int32_t m_TypeVersion = 1;
};
