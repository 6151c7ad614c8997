/*
 * Forwards allocator calls to an inner memory allocator and steps in at two points: SetProperties
 * can shrink the buffer size, and GetBuffer can refuse. If the inner allocator could not be
 * created, the forwarding calls return E_UNEXPECTED.
 */
#include "FailingAllocator.h"

FailingAllocator::FailingAllocator() {
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(&inner));
}

FailingAllocator::~FailingAllocator() {
  if (inner != nullptr) inner->Release();
}

void FailingAllocator::FailAfter(int32_t successes, HRESULT result) {
  // The result is stored before the count, so a streaming thread that sees the new zero also sees
  // the failure that belongs to it.
  failure = result;
  remaining = successes;
}

HRESULT STDMETHODCALLTYPE FailingAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
    *ppv = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FailingAllocator::AddRef() {
  return static_cast<ULONG>(++refCount);
}

// The count starts at 1 for the creator, so the object deletes itself once that reference and
// those added later are released.
ULONG STDMETHODCALLTYPE FailingAllocator::Release() {
  const int32_t count = --refCount;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE FailingAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (inner == nullptr) return E_UNEXPECTED;
  if (request == nullptr || grantLimit <= 0 || request->cbBuffer <= grantLimit)
    return inner->SetProperties(request, actual);
  // The limit goes into a copy, leaving the caller's request unchanged. With a limit of 1000, a
  // request for 16384 bytes reaches the inner allocator as 1000.
  ALLOCATOR_PROPERTIES limited = *request;
  limited.cbBuffer = grantLimit;
  return inner->SetProperties(&limited, actual);
}

HRESULT STDMETHODCALLTYPE FailingAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  return inner != nullptr ? inner->GetProperties(props) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE FailingAllocator::Commit() {
  return inner != nullptr ? inner->Commit() : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE FailingAllocator::Decommit() {
  return inner != nullptr ? inner->Decommit() : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE FailingAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                                      REFERENCE_TIME* stop, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  if (inner == nullptr) return E_UNEXPECTED;
  if (remaining == 0) {
    *sample = nullptr;
    return failure;
  }
  const HRESULT hr = inner->GetBuffer(sample, start, stop, flags);
  // Failed calls do not use up the allowance. After FailAfter(2, hr) the count goes 2, 1, 0 and
  // the third call is refused; a negative count is left alone and never reaches zero.
  if (SUCCEEDED(hr)) {
    ++handedOut;
    if (remaining > 0) --remaining;
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE FailingAllocator::ReleaseBuffer(IMediaSample* sample) {
  return inner != nullptr ? inner->ReleaseBuffer(sample) : E_UNEXPECTED;
}
