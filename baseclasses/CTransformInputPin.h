#pragma once

#include "CBaseInputPin.h"

class CTransformFilter;

// The input pin of a CTransformFilter (id "In"). Type checks go to the
// filter's CheckInputType and, while the output is connected, CheckTransform
// against the output's type. Samples and end of stream reach the filter under
// the receive lock; flushing and NewSegment go to the filter (which passes them
// downstream) under the filter lock, and EndFlush waits for a Receive still
// under way before it ends the flush downstream and takes samples again.
class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;

  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CTransformFilter* const m_pTransformFilter;
};
