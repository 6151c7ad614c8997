/*
 * Implements a transform that inverts 16-bit PCM and records what the streaming machinery does to
 * it. While connecting, CheckInputType screens the input, GetMediaType offers that same type
 * downstream, CheckTransform compares both sides and DecideBufferSize settles the output buffers.
 * While streaming, Receive passes through the base class to Transform, which writes each negated
 * sample to the output. The counters and flags are atomics, so a test thread can read them while
 * the graph runs.
 */
#include "NegateFilter.h"

#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "AudioMediaType.h"
#include "NegateInputPin.h"
#include "TestGuids.h"

namespace {

constexpr uint16_t kPcmBits = 16;
constexpr LONG kDefaultBufferSize = 16384;
constexpr LONG kDefaultBufferCount = 4;

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
WCHAR inputName[] = L"Input";
WCHAR outputName[] = L"Output";
WCHAR outputPinName[] = L"Output";
WCHAR inputPinName[] = L"Input";
const AMOVIESETUP_PIN kPins[] = {
    {inputName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, outputPinName, 1, kPinTypes},
    {outputName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, inputPinName, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kSetup = {&kClsidNegateFilter, L"Veltrane test negate", MERIT_DO_NOT_USE, 2, kPins};

// Block alignment, byte rate and cbSize are not compared.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

NegateFilter::NegateFilter(LPUNKNOWN outer, HRESULT* /*phr*/)
    : CTransformFilter(L"Negate filter", outer, kClsidNegateFilter) {}

CUnknown* NegateFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) NegateFilter(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CBasePin* NegateFilter::GetPin(int32_t n) {
  if (m_pInput == nullptr) {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) NegateInputPin(this, &hr);
    m_pOutput = new (std::nothrow) CTransformOutputPin(L"Negate output pin", this, &hr, L"Output");
    // Both pins exist or neither does: one branch covers a failed allocation of either pin and a
    // failure reported through hr, and deleting a null pointer does nothing. Since m_pInput is
    // null again, a later call retries.
    if (m_pInput == nullptr || m_pOutput == nullptr || FAILED(hr)) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  return n == 0 ? static_cast<CBasePin*>(m_pInput) : n == 1 ? static_cast<CBasePin*>(m_pOutput) : nullptr;
}

const AMOVIESETUP_FILTER* NegateFilter::GetSetupData() {
  return &kSetup;
}

const AMOVIESETUP_FILTER* NegateFilter::SetupRecord() {
  return &kSetup;
}

HRESULT NegateFilter::CheckInputType(const CMediaType* type) {
  if (*type->Type() != MEDIATYPE_Audio) return E_INVALIDARG;
  const WAVEFORMATEX* format = WaveFormatOf(*type);
  // Channel count and sample rate are left open, because negation treats each 16-bit value alone.
  if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != kPcmBits) {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT NegateFilter::CheckTransform(const CMediaType* input, const CMediaType* output) {
  const WAVEFORMATEX* in = WaveFormatOf(*input);
  const WAVEFORMATEX* out = WaveFormatOf(*output);
  if (*output->Type() != MEDIATYPE_Audio || in == nullptr || out == nullptr || !SameFormat(*in, *out)) {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT NegateFilter::GetMediaType(int32_t position, CMediaType* type) {
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  // VFW_S_NO_MORE_ITEMS is a success code that ends the enumeration after the single type at
  // position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(m_pInput->CurrentMediaType());
}

// Raises the request to the defaults and to the upstream buffer size, whichever is larger. With
// nothing requested, upstream buffers of 19200 bytes give 19200, while 4096 gives 16384.
HRESULT NegateFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = *request;
  wanted.cBuffers = std::max(wanted.cBuffers, kDefaultBufferCount);
  wanted.cbBuffer = std::max(wanted.cbBuffer, kDefaultBufferSize);
  IMemAllocator* upstream = m_pInput->Allocator();
  ALLOCATOR_PROPERTIES upstreamProps{};
  // Each output sample must hold a whole input sample.
  if (upstream != nullptr && SUCCEEDED(upstream->GetProperties(&upstreamProps))) {
    wanted.cbBuffer = std::max(wanted.cbBuffer, upstreamProps.cbBuffer);
  }
  if (wanted.cbAlign == 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  *request = actual;
  // An allocator may succeed and still grant less than asked, so the granted size is checked as
  // well as hr.
  return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

int16_t NegateFilter::Negate(int16_t sample) {
  // 32768 does not fit in 16 bits, hence the special case. Negating twice therefore turns -32768
  // into -32767, while other values come back unchanged.
  return sample == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-sample);
}

std::vector<uint8_t> NegateFilter::Negated(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(bytes.size());
  // An odd last byte stays zero here: 5 bytes give two negated samples and a 0. Transform would
  // deliver 4 bytes for the same input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int16_t sample = 0;
    std::memcpy(&sample, &bytes[i], sizeof(sample));
    sample = Negate(sample);
    std::memcpy(&out[i], &sample, sizeof(sample));
  }
  return out;
}

HRESULT NegateFilter::Transform(IMediaSample* input, IMediaSample* output) {
  // Raised before any work and lowered on both ways out; a new early return must lower it too, or
  // the next StartStreaming or StopStreaming reports a false overlap.
  transforming = true;
  ++samplesTransformed;
  BYTE* in = nullptr;
  BYTE* out = nullptr;
  input->GetPointer(&in);
  output->GetPointer(&out);
  const LONG length = input->GetActualDataLength();
  // Checked before the loop, so nothing is written past the output buffer.
  if (length > output->GetSize()) {
    transforming = false;
    return E_FAIL;
  }
  const LONG count = length / static_cast<LONG>(sizeof(int16_t));
  for (LONG i = 0; i < count; ++i) {
    int16_t sample = 0;
    std::memcpy(&sample, in + i * sizeof(int16_t), sizeof(sample));
    sample = Negate(sample);
    std::memcpy(out + i * sizeof(int16_t), &sample, sizeof(sample));
  }
  output->SetActualDataLength(count * static_cast<LONG>(sizeof(int16_t)));
  transforming = false;
  return S_OK;
}

HRESULT NegateFilter::CompleteConnect(PIN_DIRECTION direction, IPin* /*receivePin*/) {
  // There is something to do just when the input gets a new connection while the output is already
  // connected.
  if (direction != PINDIR_INPUT || !m_pOutput->IsConnected()) return S_OK;
  // An output that already carries the new format is kept, and reconnectRequests does not move.
  if (CheckTransform(&m_pInput->CurrentMediaType(), &m_pOutput->CurrentMediaType()) == S_OK) return S_OK;
  ++reconnectRequests;
  return ReconnectPin(m_pOutput, nullptr);
}

HRESULT NegateFilter::StartStreaming() {
  if (transforming) overlapSeen = true;
  ++startCount;
  return S_OK;
}

HRESULT NegateFilter::StopStreaming() {
  if (transforming) overlapSeen = true;
  ++stopCount;
  return S_OK;
}

HRESULT NegateFilter::BeginFlush() {
  ++flushCount;
  return CTransformFilter::BeginFlush();
}

HRESULT NegateFilter::Receive(IMediaSample* sample) {
  const HRESULT hr = CTransformFilter::Receive(sample);
  // Any result other than S_OK is kept, S_FALSE included, and a later S_OK does not clear it.
  if (hr != S_OK) lastFailure = hr;
  return hr;
}
