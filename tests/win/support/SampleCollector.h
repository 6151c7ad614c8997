#pragma once

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The Sample Grabber's callback for tests: keeps a copy of the bytes of every
// sample that reaches the grabber, and how many samples there were. A plain
// object the test owns; its reference count only guards against misuse.
class SampleCollector : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refCount); }
  HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

  std::vector<uint8_t> Bytes();
  int32_t SampleCount();
  void Clear();

 private:
  std::atomic<int32_t> refCount{1};
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  int32_t samples = 0;
};
