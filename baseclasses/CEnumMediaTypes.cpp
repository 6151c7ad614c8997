#include "CEnumMediaTypes.h"

#include <new>

#include "CBasePin.h"
#include "CMediaType.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int32_t position)
    : pin(pin), position(position), version(pin->GetMediaTypeVersion()) {
  pin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
  pin->Release();
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CEnumMediaTypes::AddRef() {
  return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE CEnumMediaTypes::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const int32_t count = --refCount;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

bool CEnumMediaTypes::OutOfSync() const {
  return version != pin->GetMediaTypeVersion();
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  // Without fetched the caller could not tell how many entries were filled, so it may be null only
  // for a single item.
  if (fetched == nullptr && count != 1) return E_POINTER;
  if (fetched != nullptr) *fetched = 0;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count) {
    CMediaType type;
    // VFW_S_NO_MORE_ITEMS is itself a success code, so the end is found by comparing with S_OK,
    // not with FAILED.
    if (pin->GetMediaType(position, &type) != S_OK) break;
    ++position;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (copy == nullptr) {
      // Free the copies already stored, since a failed call reports none: fetched is still 0.
      for (ULONG i = 0; i < got; ++i) {
        DeleteMediaType(types[i]);
        types[i] = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    types[got++] = copy;
  }
  if (fetched != nullptr) *fetched = got;
  // Asking for 4 with 2 left gives 2 types and S_FALSE.
  return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // The number of types is only known by asking for them.
  for (ULONG i = 0; i < count; ++i) {
    CMediaType type;
    // A short skip stays at the end: with 3 types and position 1, Skip(5) stops at 3.
    if (pin->GetMediaType(position, &type) != S_OK) return S_FALSE;
    ++position;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset() {
  position = 0;
  version = pin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
  if (clone == nullptr) return E_POINTER;
  if (OutOfSync()) {
    *clone = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  auto* copy = new (std::nothrow) CEnumMediaTypes(pin, position);
  *clone = copy;
  return copy != nullptr ? S_OK : E_OUTOFMEMORY;
}
