#pragma once

#include <dshow.h>
#include <windows.h>

class CBaseFilter;

// CSeekingPassThru is the IMediaSeeking face of a filter's output pin that
// hands every call to the pin upstream of the filter's (first) input pin,
// looked up at each call. The graph manager seeks through the renderers, which ask the pin
// they are connected to; without this face a seek would stop at our filter.
// It shares the output pin's identity and lifetime (IUnknown goes to owner).
class CSeekingPassThru : public IMediaSeeking {
 public:
  CSeekingPassThru(IUnknown* owner, CBaseFilter* filter);
  virtual ~CSeekingPassThru() = default;
  CSeekingPassThru(const CSeekingPassThru&) = delete;
  CSeekingPassThru& operator=(const CSeekingPassThru&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                              const GUID* sourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

 private:
  // The upstream IMediaSeeking with one reference, or E_NOTIMPL when the
  // input is unconnected or its peer cannot seek.
  HRESULT Upstream(IMediaSeeking** seeking);
  // Makes `call` on the upstream IMediaSeeking, or returns why there is none.
  template <class Call>
  HRESULT Forward(Call call) {
    IMediaSeeking* upstream = nullptr;
    HRESULT hr = Upstream(&upstream);
    if (FAILED(hr)) return hr;
    hr = call(upstream);
    upstream->Release();
    return hr;
  }

  IUnknown* const owner;
  CBaseFilter* const filter;
};
