#include "CSeekingPassThru.h"

#include "CBasePin.h"

CSeekingPassThru::CSeekingPassThru(IUnknown* owner, CBaseFilter* filter) : owner(owner), filter(filter) {}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::QueryInterface(REFIID riid, void** ppv) { return owner->QueryInterface(riid, ppv); }

ULONG STDMETHODCALLTYPE CSeekingPassThru::AddRef() { return owner->AddRef(); }

ULONG STDMETHODCALLTYPE CSeekingPassThru::Release() { return owner->Release(); }

HRESULT CSeekingPassThru::Upstream(IMediaSeeking** seeking) {
  *seeking = nullptr;
  IPin* peer = nullptr;
  for (int32_t i = 0; i < filter->GetPinCount() && peer == nullptr; ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (pin != nullptr && pin->Direction() == PINDIR_INPUT) pin->ConnectedTo(&peer);
  }
  if (peer == nullptr) return E_NOTIMPL;
  const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
  peer->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetCapabilities(DWORD* capabilities) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetCapabilities(capabilities);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::CheckCapabilities(DWORD* capabilities) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->CheckCapabilities(capabilities);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::IsFormatSupported(const GUID* format) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->IsFormatSupported(format);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::QueryPreferredFormat(GUID* format) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->QueryPreferredFormat(format);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetTimeFormat(GUID* format) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetTimeFormat(format);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::IsUsingTimeFormat(const GUID* format) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->IsUsingTimeFormat(format);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetTimeFormat(const GUID* format) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->SetTimeFormat(format);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetDuration(LONGLONG* duration) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetDuration(duration);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetStopPosition(LONGLONG* stop) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetStopPosition(stop);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetCurrentPosition(LONGLONG* current) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetCurrentPosition(current);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->SetPositions(current, currentFlags, stop, stopFlags);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetPositions(current, stop);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetAvailable(earliest, latest);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetRate(double rate) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->SetRate(rate);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetRate(double* rate) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetRate(rate);
  upstream->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetPreroll(LONGLONG* preroll) {
  IMediaSeeking* upstream = nullptr;
  HRESULT hr = Upstream(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetPreroll(preroll);
  upstream->Release();
  return hr;
}
