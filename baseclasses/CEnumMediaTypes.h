#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdint>

class CBasePin;

// IEnumMediaTypes over a pin's preferred types (CBasePin::GetMediaType by
// position). Each type handed out is a task-memory copy the caller deletes.
// Holds a reference on the pin (and so on its filter) for its lifetime.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  explicit CEnumMediaTypes(CBasePin* pin, int32_t position = 0);
  virtual ~CEnumMediaTypes();
  CEnumMediaTypes(const CEnumMediaTypes&) = delete;
  CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) override;

 private:
  bool OutOfSync() const;

  std::atomic<int32_t> refCount{1};
  CBasePin* const pin;
  int32_t position = 0;
  int32_t version = 0;
};
