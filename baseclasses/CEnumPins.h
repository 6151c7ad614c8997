#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdint>

class CBaseFilter;

// IEnumPins over a CBaseFilter's pins, by index. Holds a reference on the
// filter for its lifetime. If the filter's pin set changes (pin version), the
// enumerator reports VFW_E_ENUM_OUT_OF_SYNC until Reset.
class CEnumPins : public IEnumPins {
 public:
  explicit CEnumPins(CBaseFilter* filter, int32_t position = 0);
  virtual ~CEnumPins();
  CEnumPins(const CEnumPins&) = delete;
  CEnumPins& operator=(const CEnumPins&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override;

 private:
  bool OutOfSync() const;

  std::atomic<int32_t> refCount{1};
  CBaseFilter* const filter;
  int32_t position = 0;
  int32_t version = 0;
};
