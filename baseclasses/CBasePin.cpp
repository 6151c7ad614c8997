#include "CBasePin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "CAutoLock.h"
#include "CEnumMediaTypes.h"

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* /*phr*/, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_pFilter(filter),
      m_pLock(lock),
      m_name(pinName != nullptr ? pinName : L""),
      m_dir(direction) {}

// BreakConnect is not called: the derived parts are already gone, and their destructors release
// their own allocators and transport pointers.
CBasePin::~CBasePin() {
  // A filter destroyed while connected (a host that forgot to disconnect)
  // must not leak its peer.
  if (m_Connected != nullptr) m_Connected->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
  return m_pFilter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
  return m_pFilter->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (receivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (type == nullptr) return AgreeMediaType(receivePin, nullptr);
  const CMediaType wanted(*type);
  return AgreeMediaType(receivePin, &wanted);
}

// A fully specified type gets a single attempt and no enumeration. A partial type, or none, goes
// through both pins' lists, with the partial type acting as a filter.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  if (type != nullptr && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int32_t round = 0; round < 2; ++round) {
    // With m_bTryMyTypesFirst true, round 0 gives true == true, our list, and round 1 gives false
    // == true, the peer's. With it false the order is reversed.
    const bool mine = (round == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* types = nullptr;
    const HRESULT hr = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    if (FAILED(hr) || types == nullptr) continue;
    const HRESULT tried = TryMediaTypes(receivePin, type, types);
    types->Release();
    if (SUCCEEDED(tried)) return S_OK;
    // Keep a telling reason (no transport, refused peer) over the generic one.
    if (tried != VFW_E_NO_ACCEPTABLE_TYPES && tried != E_FAIL) failure = tried;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
  if (FAILED(types->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    // Only S_OK with one type continues; the end of the list and an enumerator gone out of sync
    // both stop the loop.
    if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || next == nullptr) break;
    const CMediaType candidate(*next);
    // The candidate is a copy, so the enumerator's block is freed at once, before any path that
    // skips or returns.
    DeleteMediaType(next);
    if (partial != nullptr && !candidate.MatchesPartial(partial)) continue;
    const HRESULT hr = AttemptConnection(receivePin, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    // These codes say only that this type did not fit. Anything else is remembered: if a peer
    // lacks IMemInputPin, an output pin's candidates give E_NOINTERFACE, and Connect can report
    // that.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != E_FAIL && hr != E_INVALIDARG) failure = hr;
  }
  return failure;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  // S_FALSE is a refusal too, so the test is against S_OK and not FAILED.
  if (hr != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Recorded before the next steps so that SetMediaType and CompleteConnect overrides can reach
  // the peer through m_Connected.
  SetConnected(receivePin);
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer took the connection; tell it the connection is off again.
      receivePin->Disconnect();
    }
  }
  // Also correct when the peer refused: both calls leave the pin unconnected and ready for the
  // next candidate type.
  DropConnection();
  BreakConnect();
  return hr;
}

// m_Connected must be null on entry, or the old peer's reference would be lost; Connect and
// ReceiveConnection check this first. AddRef runs outside the leaf lock because it calls into the
// peer.
void CBasePin::SetConnected(IPin* peer) {
  peer->AddRef();
  CAutoLock connection(&m_csConnection);
  m_Connected = peer;
}

void CBasePin::DropConnection() {
  IPin* peer = nullptr;
  {
    CAutoLock connection(&m_csConnection);
    peer = m_Connected;
    m_Connected = nullptr;
    m_mt.InitMediaType();
  }
  // Released after the lock is left, since dropping the last reference may destroy the peer's
  // filter.
  if (peer != nullptr) peer->Release();
}

// The accepting half of AttemptConnection. It undoes only its own end on failure; the connector
// sees the error and cleans up its side. VFW_E_TYPE_NOT_ACCEPTED lets the connector go on to its
// next type.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType offered(*type);
  if (CheckMediaType(&offered) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  SetConnected(connector);
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  DropConnection();
  BreakConnect();
  return hr;
}

// Ends this side only; the peer needs a Disconnect of its own. An unconnected pin answers S_FALSE.
HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (m_Connected == nullptr) return S_FALSE;
  // Runs while m_Connected is still set, so an override can use the peer. If it fails, the
  // connection stays as it was.
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  DropConnection();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  // The lock spans the copy and the AddRef, so a Disconnect on another thread cannot release the
  // peer in between.
  CAutoLock connection(&m_csConnection);
  *pin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  CAutoLock connection(&m_csConnection);
  if (m_Connected == nullptr) {
    // A zeroed type holds no format block, so a caller that frees it regardless does no harm.
    std::memset(type, 0, sizeof(*type));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = m_pFilter;
  // The caller must release info->pFilter.
  m_pFilter->AddRef();
  lstrcpynW(info->achName, m_name.c_str(), MAX_PIN_NAME);
  info->dir = m_dir;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

// Allocated with the COM task allocator because the caller frees it with CoTaskMemFree, as FindPin
// does. The terminator is included: "In" takes (2 + 1) * 2 = 6 bytes.
HRESULT CBasePin::CopyIdText(const WCHAR* text, LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, text, bytes);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) {
  return CopyIdText(m_name.c_str(), id);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  const CMediaType offered(*type);
  // Every answer but S_OK, including error codes, becomes S_FALSE.
  return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = new (std::nothrow) CEnumMediaTypes(this);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  // An input pin can change type in mid-stream, so the lock keeps ConnectionMediaType from copying
  // a half-written type.
  CAutoLock connection(&m_csConnection);
  return m_mt.Set(*type);
}

HRESULT CBasePin::GetMediaType(int32_t /*position*/, CMediaType* /*type*/) {
  return E_UNEXPECTED;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other = PINDIR_INPUT;
  const HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  // Two pins of the same direction cannot connect: an output meeting an output gives
  // VFW_E_INVALID_DIRECTION.
  return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
  return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) {
  return S_OK;
}

HRESULT CBasePin::Active() {
  return S_OK;
}

HRESULT CBasePin::Inactive() {
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*start*/) {
  return S_OK;
}
