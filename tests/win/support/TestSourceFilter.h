#pragma once

#include "BaseClasses.h"
#include "TestSourcePin.h"

// A source filter for tests: one output pin (TestSourcePin) that delivers
// exactly the samples, flags, times, flushes, segments and end of stream the
// test asks for, on the test's own thread, so cases the runtime's parsers
// never produce (chosen boundaries, discontinuities, sync points, missing
// times) can be driven into a filter inside a real graph.
class TestSourceFilter : public CBaseFilter {
 public:
  explicit TestSourceFilter(HRESULT* phr);
  ~TestSourceFilter() override;

  int32_t GetPinCount() override { return 1; }
  CBasePin* GetPin(int32_t n) override;
  TestSourcePin* Pin() { return &pin; }

 private:
  CCritSec lock;
  TestSourcePin pin;
};
