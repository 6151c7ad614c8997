#pragma once
// The filter's input pin. It differs from the base input pin in two things:
// a new input format that the connected output cannot carry is still
// accepted when the downstream pin would take the matching output format, so
// the output can be reconnected to follow the input; and the output's buffers
// are sized again when the upstream announces buffers they could not hold.
#include "CTransformInputPin.h"

class EffectFilter;

class EffectInputPin : public CTransformInputPin {
 public:
  EffectInputPin(EffectFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;
  // The output's buffers must hold a whole buffer of the allocator announced here.
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

 private:
  EffectFilter* const effectFilter_;
};
