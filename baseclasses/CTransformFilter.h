#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdint>

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "CMediaType.h"

class CTransformInputPin;
class CTransformOutputPin;

// CTransformFilter is a filter with one input and one output pin that turns
// each input sample into output. The derived filter decides the types
// (CheckInputType, CheckTransform, GetMediaType), the output buffers
// (DecideBufferSize), and either Transform (one output sample per input, the
// default Receive) or its own Receive/EndOfStream.
//
// Two locks: the filter lock (m_csFilter) serialises state changes and
// connection calls; the receive lock (m_csReceive) is held by the input pin
// around Receive and EndOfStream, and by Stop around StopStreaming, so
// streaming never overlaps StartStreaming/StopStreaming. Order: filter lock
// before receive lock (the rule in CBaseFilter.h); the streaming path takes
// only the receive lock, and the flush calls go downstream with neither held.
// StartStreaming runs on the transition from stopped to paused and
// StopStreaming on stop, both only while both pins are connected. Flushing,
// NewSegment and end of stream are passed downstream.
class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(LPCWSTR objectName, LPUNKNOWN outer, REFCLSID clsid);
  ~CTransformFilter() override;

  // Two pins, created together on the first request through the two
  // creation hooks below.
  int32_t GetPinCount() override;
  CBasePin* GetPin(int32_t n) override;

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;

  // ---- the derived filter's part ----
  // The pins' classes: a derived filter overrides these to use its own pins.
  // Both take the creation result in *phr and return nullptr when out of memory.
  virtual CTransformInputPin* CreateInputPin(HRESULT* phr);
  virtual CTransformOutputPin* CreateOutputPin(HRESULT* phr);
  virtual HRESULT CheckInputType(const CMediaType* type) = 0;
  virtual HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) = 0;
  // The output pin's preferred types (called only while the input is connected).
  virtual HRESULT GetMediaType(int32_t position, CMediaType* type) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // Fills an output sample from an input sample: S_OK delivers it, S_FALSE
  // drops it quietly. The base gives E_UNEXPECTED: a filter either provides
  // Transform or overrides Receive.
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output);

  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
  // Called after the pin recorded the type.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);

  // Streaming, called by the input pin with the receive lock held.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  // Called by the input pin with the filter lock held.
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CTransformInputPin* InputPin() const { return m_pInput; }
  CTransformOutputPin* OutputPin() const { return m_pOutput; }
  CCritSec* ReceiveLock() { return &m_csReceive; }

 protected:
  // An output sample carrying the input sample's times and flags.
  virtual HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output);

  // The locks come first: the base filter and the pins are given their
  // addresses. m_csFilter is the filter lock, m_csReceive the streaming lock
  // below it in the order CBaseFilter.h writes down: take the filter lock
  // first or not at all, and never the filter lock while holding this one.
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
  // End of stream went downstream since the last stop. Set by the streaming
  // path (receive lock), cleared by Stop once streaming is over, read by
  // Pause (filter lock): atomic, as no one lock covers all three.
  std::atomic<bool> m_bEOSDelivered{false};
  // The last sample was dropped by Transform (S_FALSE); written by Receive,
  // cleared by Pause while a stream may be running.
  std::atomic<bool> m_bSampleSkipped{false};
};
