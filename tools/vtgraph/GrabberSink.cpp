/*
 * Funnels both grabber callbacks, whole samples and plain buffers, into one path that appends the
 * bytes to the writer and then publishes the counts.
 */
#include "tools/vtgraph/GrabberSink.h"

#include "tools/vtgraph/WaveWriter.h"

namespace vtgraph {

HRESULT STDMETHODCALLTYPE GrabberSink::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The first failure latches: later data is dropped, so nothing is appended after a gap. The
// counters move only once the writer has accepted the bytes.
void GrabberSink::Take(const BYTE* data, LONG length) {
  if (failed_.load(std::memory_order_relaxed)) return;
  if (length < 0 || (length > 0 && data == nullptr) || !writer_->Append(data, static_cast<uint32_t>(length))) {
    failed_.store(true, std::memory_order_relaxed);
    return;
  }
  samples_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
}

HRESULT STDMETHODCALLTYPE GrabberSink::SampleCB(double /*sampleTime*/, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (sample == nullptr || FAILED(sample->GetPointer(&data))) {
    // The callback still returns S_OK; the failure shows only through the flag.
    failed_.store(true, std::memory_order_relaxed);
    return S_OK;
  }
  Take(data, sample->GetActualDataLength());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GrabberSink::BufferCB(double /*sampleTime*/, BYTE* buffer, LONG length) {
  Take(buffer, length);
  return S_OK;
}

}  // namespace vtgraph
