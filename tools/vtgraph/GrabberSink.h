#pragma once
// GrabberSink: the Sample Grabber's callback. Every sample that reaches the
// grabber is appended to the WaveWriter as it arrives, on the graph's
// streaming thread; the byte count it publishes lets the waiting thread see
// that the stream is still moving. It never throws across the interface: a
// write failure is kept in the writer and the rest of the stream is dropped.
// The object lives on the caller's stack, so its reference count only checks
// that the grabber gave back what it took.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>

namespace vtgraph {

class WaveWriter;

class GrabberSink : public ISampleGrabberCB {
 public:
  explicit GrabberSink(WaveWriter* writer) : writer_(writer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references_); }
  HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

  uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  int32_t Samples() const { return samples_.load(std::memory_order_relaxed); }
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void Take(const BYTE* data, LONG length);

  WaveWriter* writer_;
  std::atomic<int32_t> references_{1};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int32_t> samples_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace vtgraph
