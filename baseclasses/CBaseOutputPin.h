#pragma once

#include <windows.h>

#include <dshow.h>

#include "CBasePin.h"

// CBaseOutputPin is the delivering side of a connection. On connection it
// needs the peer's IMemInputPin and settles the allocator: the peer's own
// allocator first, else the runtime's memory allocator, each sized by
// DecideBufferSize and announced with NotifyAllocator. The allocator is
// committed while the filter is active and decommitted on stop, which also
// releases a streaming thread waiting in GetDeliveryBuffer.
class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // An output pin receives no stream: E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  // Sets the allocator's properties from the request (the allocator's
  // SetProperties), and fails when what it grants is not enough.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // A new instance of the runtime's memory allocator.
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  // A free sample from the agreed allocator (waits for one unless flags say otherwise).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  // The peer's IMemInputPin::Receive; VFW_E_NOT_CONNECTED when unconnected.
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // The agreed allocator (not referenced), or null.
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};
