#pragma once
// A setting as the tests and benchmarks state it: the defaults with the
// fields named changed, in the normalised values the engine takes.
#include <initializer_list>
#include <utility>

#include "engine/ParamBlock.h"

namespace veltrane {
namespace test {

inline ParamBlock ParamsWith(std::initializer_list<std::pair<ParamField, float>> changes) {
  ParamBlock p = ParamBlock::Defaults();
  for (const auto& [field, value] : changes) p[field] = value;
  return p;
}

}  // namespace test
}  // namespace veltrane
