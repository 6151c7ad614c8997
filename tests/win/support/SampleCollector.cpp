/*
 * Gathers sample bytes and a count through either grabber callback, both feeding the same store.
 * One mutex covers bytes and count together, so a reader on another thread sees no half-added
 * sample.
 */
#include "SampleCollector.h"

HRESULT STDMETHODCALLTYPE SampleCollector::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE SampleCollector::SampleCB(double /*sampleTime*/, IMediaSample* sample) {
  BYTE* data = nullptr;
  // A sample whose pointer cannot be had is neither stored nor counted, and the stream still goes
  // on.
  if (FAILED(sample->GetPointer(&data))) return S_OK;
  const LONG length = sample->GetActualDataLength();
  std::lock_guard<std::mutex> guard(mutex);
  bytes.insert(bytes.end(), data, data + length);
  ++samples;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleCollector::BufferCB(double /*sampleTime*/, BYTE* buffer, LONG length) {
  std::lock_guard<std::mutex> guard(mutex);
  bytes.insert(bytes.end(), buffer, buffer + length);
  ++samples;
  return S_OK;
}

std::vector<uint8_t> SampleCollector::Bytes() {
  std::lock_guard<std::mutex> guard(mutex);
  // The copy is made while the lock is held, so later samples do not change it.
  return bytes;
}

int32_t SampleCollector::SampleCount() {
  std::lock_guard<std::mutex> guard(mutex);
  return samples;
}

void SampleCollector::Clear() {
  std::lock_guard<std::mutex> guard(mutex);
  bytes.clear();
  samples = 0;
}
