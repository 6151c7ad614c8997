/*
 * Relays seeking calls from a filter's output side to whatever is connected to its input. Each
 * IMediaSeeking method wraps its arguments in a lambda for Forward, which gets a counted interface
 * from Upstream, makes the call, releases the interface and returns the result unchanged. No
 * position, rate or time format is stored here, so answers come from the upstream's state at that
 * moment.
 */
#include "CSeekingPassThru.h"

#include "CBasePin.h"

// Neither pointer is counted here, so both objects must outlive this one.
CSeekingPassThru::CSeekingPassThru(IUnknown* owner, CBaseFilter* filter) : owner(owner), filter(filter) {}

// Going to the owner keeps COM identity: a client gets the same IUnknown from this interface as
// from the owner itself.
HRESULT STDMETHODCALLTYPE CSeekingPassThru::QueryInterface(REFIID riid, void** ppv) {
  return owner->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CSeekingPassThru::AddRef() {
  return owner->AddRef();
}

ULONG STDMETHODCALLTYPE CSeekingPassThru::Release() {
  return owner->Release();
}

HRESULT CSeekingPassThru::Upstream(IMediaSeeking** seeking) {
  *seeking = nullptr;
  IPin* peer = nullptr;
  // Stops at the first input pin that reports a peer, since going on could overwrite peer and leak
  // its reference. Unconnected inputs are passed over.
  for (int32_t i = 0; i < filter->GetPinCount() && peer == nullptr; ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (pin != nullptr && pin->Direction() == PINDIR_INPUT) pin->ConnectedTo(&peer);
  }
  if (peer == nullptr) return E_NOTIMPL;
  const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
  // A successful query holds its own reference, so the one from ConnectedTo is given back either
  // way.
  peer->Release();
  // Any query failure becomes E_NOTIMPL, the same answer as for an unconnected input.
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetCapabilities(DWORD* capabilities) {
  // The lambdas can capture by reference because Forward runs them before it returns.
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetCapabilities(capabilities); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::CheckCapabilities(DWORD* capabilities) {
  // S_FALSE, meaning that only some of the capabilities are present, is not a failure code and
  // reaches the caller as it is.
  return Forward([&](IMediaSeeking* upstream) { return upstream->CheckCapabilities(capabilities); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::IsFormatSupported(const GUID* format) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->IsFormatSupported(format); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::QueryPreferredFormat(GUID* format) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->QueryPreferredFormat(format); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetTimeFormat(GUID* format) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetTimeFormat(format); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::IsUsingTimeFormat(const GUID* format) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->IsUsingTimeFormat(format); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetTimeFormat(const GUID* format) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->SetTimeFormat(format); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetDuration(LONGLONG* duration) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetDuration(duration); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetStopPosition(LONGLONG* stop) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetStopPosition(stop); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetCurrentPosition(LONGLONG* current) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetCurrentPosition(current); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                              LONGLONG source, const GUID* sourceFormat) {
  return Forward(
      [&](IMediaSeeking* upstream) { return upstream->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                         DWORD stopFlags) {
  // With AM_SEEKING_ReturnTime the upstream writes times back through these pointers, so the
  // caller's own pointers are passed on, not local copies.
  return Forward(
      [&](IMediaSeeking* upstream) { return upstream->SetPositions(current, currentFlags, stop, stopFlags); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetPositions(current, stop); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetAvailable(earliest, latest); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::SetRate(double rate) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->SetRate(rate); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetRate(double* rate) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetRate(rate); });
}

HRESULT STDMETHODCALLTYPE CSeekingPassThru::GetPreroll(LONGLONG* preroll) {
  return Forward([&](IMediaSeeking* upstream) { return upstream->GetPreroll(preroll); });
}
