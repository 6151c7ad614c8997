#pragma once
// EffectFilter: the DirectShow transform filter around the engine. It accepts
// 16-bit PCM or 32-bit float audio, mono or stereo, at any rate, and delivers
// the same format. Every input sample is processed straight from its buffer
// into output samples (four times the upstream buffer size, so one input
// sample always fits one output sample); the first output frames after a
// start are discarded to compensate the chain's delay, and the end of the
// stream is followed by the chain's 1024-frame tail. It owns the engine, its
// pins and the two normalised format records, and shows the engine through
// IEffectControl, IPersistStream, IEffectPresets and ISpecifyPropertyPages.
// Its sources follow its faces: EffectFilter.cpp (construction, media-type
// negotiation, streaming), EffectFilterControl.cpp (IEffectControl and the
// property page) and EffectFilterPersistence.cpp (IPersistStream, presets).
#include <windows.h>

#include <dshow.h>
#include <mmreg.h>
#include <ocidl.h>

#include "CTransformFilter.h"
#include "engine/Engine.h"
#include "filter/IEffectControl.h"
#include "filter/OutputSampleSink.h"
#include "filter/WindowNotifyHost.h"

class EffectFilter : public CTransformFilter,
                     public IEffectControl,
                     public ISpecifyPropertyPages,
                     public IPersistStream,
                     public IEffectPresets {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  static const AMOVIESETUP_FILTER kSetupData;

  EffectFilter(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* phr);
  ~EffectFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- CTransformFilter ------------------------------------------------------
  CTransformInputPin* CreateInputPin(HRESULT* phr) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetupData; }
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;
  HRESULT CheckInputType(const CMediaType* type) override;
  HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
  HRESULT GetMediaType(int32_t position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // IPersist (shared by IBaseFilter and IPersistStream)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

  // ---- IEffectControl --------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetParams(veltrane::ParamBlock* out) override;
  HRESULT STDMETHODCALLTYPE SetParams(const veltrane::ParamBlock* in) override;
  HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* out, INT32 pin) override;
  HRESULT STDMETHODCALLTYPE RegisterNotify(HWND window, UINT32 id) override;
#define VELTRANE_LEVEL_ACCESSORS(Name)                       \
  HRESULT STDMETHODCALLTYPE get_##Name(float* out) override; \
  HRESULT STDMETHODCALLTYPE put_##Name(float value) override;
#define VELTRANE_SWITCH_ACCESSORS(Name)                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BYTE* out) override; \
  HRESULT STDMETHODCALLTYPE put_##Name(BYTE value) override;
  VELTRANE_LEVEL_ACCESSORS(Bass)
  VELTRANE_LEVEL_ACCESSORS(Excite)
  VELTRANE_LEVEL_ACCESSORS(Stereo)
  VELTRANE_LEVEL_ACCESSORS(EqLow)
  VELTRANE_LEVEL_ACCESSORS(Reserved16)
  VELTRANE_LEVEL_ACCESSORS(Reserved20)
  VELTRANE_LEVEL_ACCESSORS(EqHigh)
  VELTRANE_LEVEL_ACCESSORS(Reserved28)
  VELTRANE_LEVEL_ACCESSORS(Reserved32)
  VELTRANE_LEVEL_ACCESSORS(ReverbFeedback)
  VELTRANE_LEVEL_ACCESSORS(ReverbDiffusion)
  VELTRANE_LEVEL_ACCESSORS(ReverbMix)
  VELTRANE_LEVEL_ACCESSORS(Limit)
  VELTRANE_LEVEL_ACCESSORS(VolumeLeft)
  VELTRANE_LEVEL_ACCESSORS(VolumeRight)
  VELTRANE_SWITCH_ACCESSORS(EqOn)
  VELTRANE_SWITCH_ACCESSORS(ReverbOn)
  VELTRANE_SWITCH_ACCESSORS(StereoOn)
  VELTRANE_SWITCH_ACCESSORS(LimitOn)
  VELTRANE_SWITCH_ACCESSORS(Bypass)
  VELTRANE_SWITCH_ACCESSORS(Link)
#undef VELTRANE_LEVEL_ACCESSORS
#undef VELTRANE_SWITCH_ACCESSORS
  HRESULT STDMETHODCALLTYPE get_PeakLeft(float* out) override;
  HRESULT STDMETHODCALLTYPE get_PeakRight(float* out) override;
  HRESULT STDMETHODCALLTYPE get_SampleRate(UINT32* out) override;

  // ---- ISpecifyPropertyPages ------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

  // ---- IPersistStream --------------------------------------------------------
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

  // ---- IEffectPresets --------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetPresetCount(INT32* out) override;
  HRESULT STDMETHODCALLTYPE GetPresetName(INT32 index, WCHAR* buffer, INT32 length) override;
  HRESULT STDMETHODCALLTYPE SelectPreset(INT32 index) override;

  // The input pin's admission rule, shared with EffectInputPin.
  HRESULT CheckInputAndOutput(const CMediaType* type);
  // Called by the input pin when the upstream announces the allocator it
  // delivers from: while the output is connected, its buffers are sized again
  // when a whole upstream buffer would no longer fit into one of them.
  HRESULT FitOutputBuffers(IMemAllocator* upstream);

  veltrane::Engine& Engine() {
    return engine_;
  }

 private:
  static void NormaliseFormat(CMediaType* type);

  veltrane::Engine engine_;
  WindowNotifyHost notifyHost_;
  WAVEFORMATEX inputFormat_ = {};
  WAVEFORMATEX outputFormat_ = {};
  veltrane::WaveFormat engineInput_;
  veltrane::WaveFormat engineOutput_;
  // What the next output sample with data carries.
  OutputSampleSink::Marks marks_;
};
