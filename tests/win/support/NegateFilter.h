#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "BaseClasses.h"

// A test transform on the base classes: 16-bit PCM in, the same format out,
// every sample negated (-32768 saturates to 32767), one output sample per
// input through the base class's Receive and Transform. It proposes the input
// type as its only output type, sizes output buffers like the upstream ones,
// follows a new input format by reconnecting its output through the graph, and
// counts the hooks the base classes call so tests can see the lifecycle.
class NegateFilter : public CTransformFilter {
 public:
  NegateFilter(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CBasePin* GetPin(int32_t n) override;
  const AMOVIESETUP_FILTER* GetSetupData() override;
  static const AMOVIESETUP_FILTER* SetupRecord();

  HRESULT CheckInputType(const CMediaType* type) override;
  HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
  HRESULT GetMediaType(int32_t position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT BeginFlush() override;
  HRESULT Receive(IMediaSample* sample) override;
  std::atomic<HRESULT> lastFailure{S_OK};

  static int16_t Negate(int16_t sample);
  // What the filter makes of a buffer of 16-bit samples, for the tests to compare with.
  static std::vector<uint8_t> Negated(const std::vector<uint8_t>& bytes);

  std::atomic<int32_t> startCount{0};
  std::atomic<int32_t> stopCount{0};
  std::atomic<int32_t> flushCount{0};
  std::atomic<int32_t> samplesTransformed{0};
  std::atomic<int32_t> reconnectRequests{0};
  // Streaming must never overlap StartStreaming/StopStreaming: set while a
  // Transform runs, checked by them.
  std::atomic<bool> transforming{false};
  std::atomic<bool> overlapSeen{false};
};
