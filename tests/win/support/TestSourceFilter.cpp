/*
 * Builds the filter and its pin on one shared lock; only index 0 yields a pin.
 */
#include "TestSourceFilter.h"

#include "TestGuids.h"

TestSourceFilter::TestSourceFilter(HRESULT* phr)
    : CBaseFilter(L"Test source", nullptr, &lock, kClsidTestSource), pin(this, &lock, phr) {}

TestSourceFilter::~TestSourceFilter() = default;

CBasePin* TestSourceFilter::GetPin(int32_t n) {
  return n == 0 ? &pin : nullptr;
}
