#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>

#include "CBasePin.h"

// CBaseInputPin adds IMemInputPin to CBasePin: the allocator handshake (it
// offers the runtime's memory allocator and accepts the one the upstream pin
// settles on) and the checks every sample passes before a derived Receive sees
// it. Samples are refused while the pin is inactive (filter stopped), flushing
// (S_FALSE, dropped quietly) or after a runtime error, and a sample carrying a
// new media type must pass CheckMediaType before it is taken on.
class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Runs the checks above; derived pins call it first and stop unless it gives S_OK.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // IPin flushing: while flushing, samples are refused with S_FALSE.
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // S_OK while samples may be delivered: connected, active, not flushing, no
  // runtime error (VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE, S_FALSE, VFW_E_RUNTIME_ERROR).
  virtual HRESULT CheckStreaming();
  bool IsFlushing() const { return m_bFlushing; }
  bool IsReadOnly() const { return m_bReadOnly; }
  // The allocator agreed with the upstream pin (not referenced), or null.
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  bool m_bReadOnly = false;
  std::atomic<bool> m_bActive{false};
  std::atomic<bool> m_bFlushing{false};
  std::atomic<bool> m_bRunTimeError{false};
};
