#pragma once

#include <cstdint>
#include <vector>

#include "BaseClasses.h"

// One sample a test wants delivered, with exactly the properties it names.
struct SourceSample {
  std::vector<uint8_t> data;
  bool discontinuity = false;
  bool syncPoint = false;
  bool preroll = false;
  bool hasTime = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
};

// The output pin of TestSourceFilter: offers exactly one media type (set by
// the test while unconnected) and asks for buffers of a chosen size and count.
// Push runs on the caller's thread, which plays the streaming thread.
class TestSourcePin : public CBaseOutputPin {
 public:
  TestSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);

  void SetType(const CMediaType& type);
  void SetBuffers(LONG count, LONG size);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int32_t position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // Gets a buffer, fills it as described and delivers it; the delivery result.
  HRESULT Push(const SourceSample& sample);

 private:
  CMediaType offered;
  LONG bufferCount = 4;
  LONG bufferSize = 16384;
};
