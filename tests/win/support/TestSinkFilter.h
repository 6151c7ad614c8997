#pragma once

#include "BaseClasses.h"
#include "TestSinkPin.h"

// A renderer for tests: one input pin (TestSinkPin) that records what arrives.
// It declares itself a renderer (IAMFilterMiscFlags) and signals EC_COMPLETE
// at end of stream, so the graph manager's completion works with it.
class TestSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  explicit TestSinkFilter(HRESULT* phr);
  ~TestSinkFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int32_t GetPinCount() override { return 1; }
  CBasePin* GetPin(int32_t n) override;
  TestSinkPin* Pin() { return &pin; }

 private:
  CCritSec lock;
  TestSinkPin pin;
};
