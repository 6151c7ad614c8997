#include "CEnumPins.h"

#include <new>

#include "CBaseFilter.h"
#include "CBasePin.h"

CEnumPins::CEnumPins(CBaseFilter* filter, int32_t position)
    : filter(filter), position(position), version(filter->GetPinVersion()) {
  filter->AddRef();
}

CEnumPins::~CEnumPins() {
  filter->Release();
}

HRESULT STDMETHODCALLTYPE CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumPins) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CEnumPins::AddRef() {
  return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE CEnumPins::Release() {
  // The local outlives the delete; the member does not.
  const int32_t count = --refCount;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

bool CEnumPins::OutOfSync() const {
  return version != filter->GetPinVersion();
}

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  if (fetched == nullptr && count != 1) return E_POINTER;
  if (fetched != nullptr) *fetched = 0;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count && position < filter->GetPinCount()) {
    CBasePin* pin = filter->GetPin(position++);
    if (pin == nullptr) break;
    pins[got] = pin;
    // Each returned pin carries a reference that the caller must release.
    pin->AddRef();
    ++got;
  }
  if (fetched != nullptr) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const int32_t left = filter->GetPinCount() - position;
  // Widened to 64 bits so that a huge unsigned count is not taken for a negative one. With 5 pins
  // and position 3, left is 2: Skip(4) lands on 5 with S_FALSE, Skip(2) on 5 with S_OK.
  if (static_cast<int64_t>(count) > left) {
    position = filter->GetPinCount();
    return S_FALSE;
  }
  // Here count is at most left, so the narrowing cast loses nothing.
  position += static_cast<int32_t>(count);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset() {
  position = 0;
  version = filter->GetPinVersion();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Clone(IEnumPins** clone) {
  if (clone == nullptr) return E_POINTER;
  if (OutOfSync()) {
    *clone = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  // The clone continues from the same position but holds its own filter reference, so either
  // enumerator may be released first.
  auto* copy = new (std::nothrow) CEnumPins(filter, position);
  *clone = copy;
  return copy != nullptr ? S_OK : E_OUTOFMEMORY;
}
