#pragma once

#include <dshow.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

// An allocator for tests that wraps the runtime's memory allocator and can be
// told to refuse buffers: after a chosen number of successful GetBuffer calls
// every further call returns the chosen failure, so a filter's handling of
// "no output sample available" can be driven at an exact point of a stream.
// It can also grant smaller buffers than asked for, as any allocator may, so
// that one input sample has to be spread over several output samples.
class FailingAllocator : public IMemAllocator {
 public:
  FailingAllocator();
  virtual ~FailingAllocator();
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;

  // GetBuffer succeeds `successes` more times, then returns `failure`.
  void FailAfter(int32_t successes, HRESULT failure);
  // SetProperties grants buffers of at most this many bytes (0: as asked).
  void GrantAtMost(LONG bytes) { grantLimit = bytes; }
  int32_t BuffersHandedOut() const { return handedOut; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

 private:
  std::atomic<int32_t> refCount{1};
  IMemAllocator* inner = nullptr;
  std::atomic<int32_t> remaining{-1};  // negative: never fail
  std::atomic<HRESULT> failure{E_FAIL};
  std::atomic<int32_t> handedOut{0};
  LONG grantLimit = 0;
};
