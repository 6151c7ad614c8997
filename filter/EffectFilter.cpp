// EffectFilter: construction, media-type negotiation and streaming (the
// other faces are in EffectFilterControl.cpp and EffectFilterPersistence.cpp).
#include "filter/EffectFilter.h"

#include <cstring>
#include <new>

#include "CAutoLock.h"
#include "CTransformInputPin.h"
#include "CTransformOutputPin.h"
#include "engine/StreamDriver.h"
#include "filter/EffectInputPin.h"

namespace {

constexpr ULONG kMinFormatSize = 16;     // a WAVEFORMAT without cbSize
constexpr LONG kOutputBufferFactor = 4;  // room for a whole input buffer and more
constexpr LONG kMinOutputBuffer = 512;   // bytes

const WAVEFORMATEX* WaveFormatOf(const CMediaType* type) {
  return reinterpret_cast<const WAVEFORMATEX*>(type->Format());
}

// Audio, uncompressed, with at least a WAVEFORMAT's worth of format block.
bool IsPlainAudio(const CMediaType* type) {
  return type != nullptr && *type->Type() == MEDIATYPE_Audio && !type->IsTemporalCompressed() &&
         type->Format() != nullptr && type->FormatLength() >= kMinFormatSize;
}

WORD BlockAlignOf(const WAVEFORMATEX& f) {
  return static_cast<WORD>((f.wBitsPerSample / 8) * f.nChannels);
}

veltrane::WaveFormat ToEngineFormat(const WAVEFORMATEX& f) {
  veltrane::WaveFormat w;
  static_assert(sizeof(w) == sizeof(f), "the engine's format is laid out like WAVEFORMATEX");
  std::memcpy(static_cast<void*>(&w), &f, sizeof w);
  return w;
}

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, const_cast<LPWSTR>(L"Output"), 1,
     kPinTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, const_cast<LPWSTR>(L"Input"), 1, kPinTypes},
};

}  // namespace

const AMOVIESETUP_FILTER EffectFilter::kSetupData = {&CLSID_VeltraneFilter, L"Veltrane 1.0", MERIT_DO_NOT_USE, 2,
                                                     kPins};

CUnknown* EffectFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  EffectFilter* filter = new (std::nothrow) EffectFilter(nullptr, outer, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

EffectFilter::EffectFilter(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* /*phr*/)
    : CTransformFilter(objectName, outer, CLSID_VeltraneFilter) {
  engine_.SetNotifyHost(&notifyHost_);
  SelectPreset(0);
}

EffectFilter::~EffectFilter() {
  engine_.Close();
  engine_.SetNotifyHost(nullptr);
}

HRESULT STDMETHODCALLTYPE EffectFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IEffectControl) return GetInterface(static_cast<IEffectControl*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  if (riid == IID_IEffectPresets) return GetInterface(static_cast<IEffectPresets*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CTransformInputPin* EffectFilter::CreateInputPin(HRESULT* phr) {
  return new (std::nothrow) EffectInputPin(this, phr);
}

HRESULT STDMETHODCALLTYPE EffectFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_VeltraneFilter;
  return S_OK;
}

// ---- media types ----------------------------------------------------------------

HRESULT EffectFilter::Transform(IMediaSample*, IMediaSample*) {
  return E_INVALIDARG;
}

HRESULT EffectFilter::CheckInputType(const CMediaType* type) {
  if (!IsPlainAudio(type)) return E_INVALIDARG;
  const WAVEFORMATEX* f = WaveFormatOf(type);
  if (f->nChannels != 1 && f->nChannels != 2) return E_INVALIDARG;
  const bool pcm16 = f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16;
  const bool float32 = f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32;
  return pcm16 || float32 ? S_OK : E_INVALIDARG;
}

HRESULT EffectFilter::CheckTransform(const CMediaType* input, const CMediaType* output) {
  if (!IsPlainAudio(input) || !IsPlainAudio(output)) return E_INVALIDARG;
  const WAVEFORMATEX* in = WaveFormatOf(input);
  const WAVEFORMATEX* out = WaveFormatOf(output);
  if (in->wFormatTag != out->wFormatTag || in->wBitsPerSample != out->wBitsPerSample ||
      in->nSamplesPerSec != out->nSamplesPerSec || in->nChannels != out->nChannels) {
    return E_INVALIDARG;
  }
  return S_OK;
}

void EffectFilter::NormaliseFormat(CMediaType* type) {
  auto* f = reinterpret_cast<WAVEFORMATEX*>(type->Format());
  if (f == nullptr || type->FormatLength() < kMinFormatSize) return;
  if (type->FormatLength() > kMinFormatSize) f->cbSize = 0;
  f->nBlockAlign = BlockAlignOf(*f);
  f->nAvgBytesPerSec = f->nSamplesPerSec * f->nBlockAlign;
}

HRESULT EffectFilter::CheckInputAndOutput(const CMediaType* type) {
  const HRESULT hr = CheckInputType(type);
  if (hr != S_OK) return hr;
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  if (CheckTransform(type, &m_pOutput->CurrentMediaType()) == S_OK) return S_OK;
  // The output would have to follow: ask whether downstream takes the new format.
  CMediaType proposal(*type);
  NormaliseFormat(&proposal);
  IPin* downstream = m_pOutput->GetConnected();
  return downstream->QueryAccept(&proposal);
}

HRESULT EffectFilter::GetMediaType(int32_t position, CMediaType* type) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  const HRESULT hr = type->Set(m_pInput->CurrentMediaType());
  if (FAILED(hr)) return hr;
  NormaliseFormat(type);
  return S_OK;
}

HRESULT EffectFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  const WAVEFORMATEX* f = WaveFormatOf(type);
  WAVEFORMATEX& record = direction == PINDIR_INPUT ? inputFormat_ : outputFormat_;
  record.wFormatTag = f->wFormatTag;
  record.nChannels = f->nChannels;
  record.nSamplesPerSec = f->nSamplesPerSec;
  record.wBitsPerSample = f->wBitsPerSample;
  record.nBlockAlign = BlockAlignOf(record);
  record.nAvgBytesPerSec = record.nBlockAlign * record.nSamplesPerSec;
  record.cbSize = 0;
  if (direction == PINDIR_INPUT) {
    engineInput_ = ToEngineFormat(record);
    engine_.SetInputFormat(&engineInput_);
    engine_.Notify(veltrane::NotifyInputFormat);
  } else {
    engineOutput_ = ToEngineFormat(record);
    engine_.SetOutputFormat(&engineOutput_);
    engine_.Notify(veltrane::NotifyOutputFormat);
  }
  return S_OK;
}

HRESULT EffectFilter::CompleteConnect(PIN_DIRECTION direction, IPin* /*receivePin*/) {
  if (direction == PINDIR_OUTPUT) return S_OK;
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  if (CheckTransform(&m_pInput->CurrentMediaType(), &m_pOutput->CurrentMediaType()) == S_OK) return S_OK;
  if (GetFilterGraph() == nullptr) return VFW_E_NOT_IN_GRAPH;
  return GetFilterGraph()->Reconnect(m_pOutput);
}

// The output buffers follow the upstream's buffers. A graph manager may
// reconnect the output from inside the input's connection (CompleteConnect),
// before the upstream has sized the allocator it will deliver from; that
// allocator then reports no buffers, and the output gets the smallest buffers
// it may have until FitOutputBuffers sizes them again from the settled ones.
HRESULT EffectFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  bool settled = false;
  if (m_pInput != nullptr && m_pInput->IsConnected()) {
    IMemAllocator* upstream = nullptr;
    if (SUCCEEDED(m_pInput->GetAllocator(&upstream)) && upstream != nullptr) {
      ALLOCATOR_PROPERTIES upstreamProps = {};
      if (SUCCEEDED(upstream->GetProperties(&upstreamProps)) && upstreamProps.cbBuffer > 0) {
        *request = upstreamProps;
        settled = true;
      }
      upstream->Release();
    }
  }
  request->cbBuffer *= kOutputBufferFactor;
  if (!settled) {
    if (request->cBuffers < 1) request->cBuffers = 1;
    if (request->cbAlign < 1) request->cbAlign = 1;
    if (request->cbBuffer < kMinOutputBuffer) request->cbBuffer = kMinOutputBuffer;
  }
  ALLOCATOR_PROPERTIES actual = {};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  *request = actual;
  return actual.cbBuffer < kMinOutputBuffer ? E_FAIL : hr;
}

HRESULT EffectFilter::FitOutputBuffers(IMemAllocator* upstream) {
  if (upstream == nullptr || m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  IMemAllocator* output = m_pOutput->Allocator();
  ALLOCATOR_PROPERTIES upstreamProps = {};
  ALLOCATOR_PROPERTIES outputProps = {};
  if (output == nullptr || FAILED(upstream->GetProperties(&upstreamProps)) ||
      FAILED(output->GetProperties(&outputProps)))
    return S_OK;
  if (outputProps.cbBuffer >= upstreamProps.cbBuffer * kOutputBufferFactor) return S_OK;
  return DecideBufferSize(output, &outputProps);
}

HRESULT EffectFilter::StartStreaming() {
  return engine_.Open(&engineInput_, &engineOutput_);
}

HRESULT EffectFilter::StopStreaming() {
  engine_.Close();
  return S_OK;
}

// ---- streaming --------------------------------------------------------------------

// One input sample can take several passes through the engine (the stream
// driver runs them): while the start-up compensation is discarded a pass
// consumes frames without producing any, and the same output sample waits for
// the next pass over the rest of the input. Only the first output sample with
// data after a discontinuity carries times, those of the input sample that
// began the discontinuity.
HRESULT EffectFilter::Receive(IMediaSample* sample) {
  IMediaSample* output = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&output, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;

  const bool discontinuity = sample->IsDiscontinuity() == S_OK;
  if (sample->IsSyncPoint() == S_OK) marks_.syncPointPending = true;
  if (discontinuity) {
    marks_.discontinuityPending = true;
    sample->GetTime(&marks_.start, &marks_.stop);
    sample->GetMediaTime(&marks_.mediaStart, &marks_.mediaStop);
  }

  BYTE* position = nullptr;
  sample->GetPointer(&position);
  const LONG length = sample->GetActualDataLength();
  const UINT inputAlign = inputFormat_.nBlockAlign;
  const UINT outputAlign = outputFormat_.nBlockAlign;
  if (inputAlign == 0 || outputAlign == 0 || position == nullptr || length < 0) {
    output->Release();
    return S_OK;
  }

  if (inputFormat_.nChannels != outputFormat_.nChannels) {
    CMediaType proposal;
    if (GetMediaType(0, &proposal) == S_OK) output->SetMediaType(&proposal);
  }

  // Only PCM and float reach the engine; any other sample is dropped.
  OutputSampleSink sink(m_pOutput, output, outputAlign, &marks_);
  if (inputFormat_.wFormatTag != WAVE_FORMAT_PCM && inputFormat_.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return S_OK;
  veltrane::StreamDriver driver(engine_, inputAlign);
  hr = driver.Feed(discontinuity ? veltrane::ModeDiscontinuity : veltrane::ModeContinue, position,
                   static_cast<uint32_t>(length) / inputAlign, sink);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT EffectFilter::EndOfStream() {
  if (m_pOutput == nullptr) return S_OK;
  HRESULT failure = S_OK;
  {
    OutputSampleSink sink(m_pOutput, nullptr, outputFormat_.nBlockAlign, nullptr);
    if (inputFormat_.wFormatTag == WAVE_FORMAT_PCM || inputFormat_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      veltrane::StreamDriver(engine_, inputFormat_.nBlockAlign).Tail(sink);
    } else {
      // Nothing to ring out; a sample is still taken and given back.
      engine_.BeginTail();
      uint8_t* data = nullptr;
      uint32_t frames = 0;
      sink.Room(&data, &frames);
    }
    // A sample the pin could not give ends the call; a failed delivery (or a
    // failed tail pass, which ends the tail) still lets the end of the
    // stream go downstream.
    if (FAILED(sink.RoomFailure())) return sink.RoomFailure();
    failure = sink.DeliveryFailure();
  }
  m_bEOSDelivered = true;
  const HRESULT eos = m_pOutput->DeliverEndOfStream();
  return FAILED(failure) ? failure : eos;
}
