#pragma once
// The filter's input pin. It differs from the base input pin in one thing:
// a new input format that the connected output cannot carry is still
// accepted when the downstream pin would take the matching output format, so
// the output can be reconnected to follow the input.
#include "CTransformInputPin.h"

class EffectFilter;

class EffectInputPin : public CTransformInputPin {
 public:
  EffectInputPin(EffectFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;

 private:
  EffectFilter* const effectFilter_;
};
