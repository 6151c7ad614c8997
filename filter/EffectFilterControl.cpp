// EffectFilter's control faces: IEffectControl, forwarded to the engine, and
// ISpecifyPropertyPages. The class is declared in EffectFilter.h; its
// negotiation and streaming are in EffectFilter.cpp, persistence and presets
// in EffectFilterPersistence.cpp.
#include <cstring>

#include "filter/EffectFilter.h"

// ---- IEffectControl ------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE EffectFilter::GetParams(veltrane::ParamBlock* out) {
  return engine_.GetParams(out);
}
HRESULT STDMETHODCALLTYPE EffectFilter::SetParams(const veltrane::ParamBlock* in) {
  return engine_.SetParams(in);
}

// Pin 0 selects the engine's input format and pin 1 its output format. Any other number leaves f
// null, so it ends in the same VFW_E_NOT_CONNECTED as a format the engine does not have.
HRESULT STDMETHODCALLTYPE EffectFilter::GetFormat(WAVEFORMATEX* out, INT32 pin) {
  if (out == nullptr) return E_POINTER;
  const veltrane::WaveFormat* f = nullptr;
  if (pin == 0) f = engine_.InputFormat();
  if (pin == 1) f = engine_.OutputFormat();
  if (f == nullptr) return VFW_E_NOT_CONNECTED;
  // The packed engine record is 18 bytes, the size of a WAVEFORMATEX, so the copy fills the
  // caller's structure exactly and writes nothing past it.
  std::memcpy(out, f, sizeof *f);
  return S_OK;
}

// The window goes to the engine and not to notifyHost_, which the constructor has already handed
// to the engine.
HRESULT STDMETHODCALLTYPE EffectFilter::RegisterNotify(HWND window, UINT32 id) {
  return engine_.RegisterNotify(window, id);
}

// Each row expands to a getter and a setter, so (Bass, kBass) gives get_Bass, which calls
// GetLevel(veltrane::kBass, out), and put_Bass. Arguments pass on unchanged and the engine's
// result is returned.
#define VELTRANE_LEVEL_ACCESSORS(Name, field)                       \
  HRESULT STDMETHODCALLTYPE EffectFilter::get_##Name(float* out) {  \
    return engine_.GetLevel(veltrane::field, out);                  \
  }                                                                 \
  HRESULT STDMETHODCALLTYPE EffectFilter::put_##Name(float value) { \
    return engine_.SetLevel(veltrane::field, value);                \
  }
#define VELTRANE_SWITCH_ACCESSORS(Name, field)                     \
  HRESULT STDMETHODCALLTYPE EffectFilter::get_##Name(BYTE* out) {  \
    return engine_.GetSwitch(veltrane::field, out);                \
  }                                                                \
  HRESULT STDMETHODCALLTYPE EffectFilter::put_##Name(BYTE value) { \
    return engine_.SetSwitch(veltrane::field, value);              \
  }
// These rows must match the accessor list in the class: a missing row leaves a declared override
// without a definition, and an extra one does not compile.
VELTRANE_LEVEL_ACCESSORS(Bass, kBass)
VELTRANE_LEVEL_ACCESSORS(Excite, kExcite)
VELTRANE_LEVEL_ACCESSORS(Stereo, kStereo)
VELTRANE_LEVEL_ACCESSORS(EqLow, kEqLow)
VELTRANE_LEVEL_ACCESSORS(Reserved16, kReserved16)
VELTRANE_LEVEL_ACCESSORS(Reserved20, kReserved20)
VELTRANE_LEVEL_ACCESSORS(EqHigh, kEqHigh)
VELTRANE_LEVEL_ACCESSORS(Reserved28, kReserved28)
VELTRANE_LEVEL_ACCESSORS(Reserved32, kReserved32)
VELTRANE_LEVEL_ACCESSORS(ReverbFeedback, kReverbFeedback)
VELTRANE_LEVEL_ACCESSORS(ReverbDiffusion, kReverbDiffusion)
VELTRANE_LEVEL_ACCESSORS(ReverbMix, kReverbMix)
VELTRANE_LEVEL_ACCESSORS(Limit, kLimit)
VELTRANE_LEVEL_ACCESSORS(VolumeLeft, kVolumeLeft)
VELTRANE_LEVEL_ACCESSORS(VolumeRight, kVolumeRight)
VELTRANE_SWITCH_ACCESSORS(EqOn, kEqOn)
VELTRANE_SWITCH_ACCESSORS(ReverbOn, kReverbOn)
VELTRANE_SWITCH_ACCESSORS(StereoOn, kStereoOn)
VELTRANE_SWITCH_ACCESSORS(LimitOn, kLimitOn)
VELTRANE_SWITCH_ACCESSORS(Bypass, kBypass)
VELTRANE_SWITCH_ACCESSORS(Link, kLink)
#undef VELTRANE_LEVEL_ACCESSORS
#undef VELTRANE_SWITCH_ACCESSORS

HRESULT STDMETHODCALLTYPE EffectFilter::get_PeakLeft(float* out) {
  // The pointer is checked here because this method writes through it itself. The caller gets the
  // peak as converted by MeterLevel, not the engine's raw value.
  if (out == nullptr) return E_POINTER;
  *out = veltrane::Engine::MeterLevel(engine_.PeakLeft());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EffectFilter::get_PeakRight(float* out) {
  if (out == nullptr) return E_POINTER;
  *out = veltrane::Engine::MeterLevel(engine_.PeakRight());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EffectFilter::get_SampleRate(UINT32* out) {
  if (out == nullptr) return E_POINTER;
  *out = engine_.SampleRate();
  return S_OK;
}

// ---- ISpecifyPropertyPages -----------------------------------------------------------

HRESULT STDMETHODCALLTYPE EffectFilter::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 1;
  // By COM convention the caller frees this array with CoTaskMemFree, so it has to come from the
  // COM task allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    // The count goes back to zero so that it never promises an element behind a null pointer.
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_VeltranePropertyPage;
  return S_OK;
}
