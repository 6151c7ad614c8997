#pragma once

#include <atomic>

#include "BaseClasses.h"

// The input pin of NegateFilter: a new input type that the connected output
// cannot carry is still accepted when the downstream pin would accept it, so
// the filter can reconnect its output to follow (the base pin would refuse it).
class NegateInputPin : public CTransformInputPin {
 public:
  NegateInputPin(CTransformFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;

  std::atomic<int32_t> receiveCalls{0};
  std::atomic<int32_t> endOfStreamCalls{0};
  std::atomic<HRESULT> lastRefusal{S_OK};
};
