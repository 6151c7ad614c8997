#include "filter/EffectInputPin.h"

#include "filter/EffectFilter.h"

EffectInputPin::EffectInputPin(EffectFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Effect input pin", filter, phr, L"Input"), effectFilter_(filter) {}

HRESULT EffectInputPin::CheckMediaType(const CMediaType* type) { return effectFilter_->CheckInputAndOutput(type); }
