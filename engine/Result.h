#pragma once
// Result codes with the values of the platform's HRESULTs, so the core can
// return what a COM method returns without including any platform header.
#include <cstdint>

namespace veltrane {

using Result = int32_t;

constexpr Result kOk = 0;                                            // S_OK
constexpr Result kFalse = 1;                                         // S_FALSE
constexpr Result kTailDone = 1;                                      // ProcessBuffer: tail finished
constexpr Result kInvalidArg = static_cast<int32_t>(0x80070057u);    // E_INVALIDARG
constexpr Result kOutOfMemory = static_cast<int32_t>(0x8007000Eu);   // E_OUTOFMEMORY
constexpr Result kPointer = static_cast<int32_t>(0x80004003u);       // E_POINTER
constexpr Result kFail = static_cast<int32_t>(0x80004005u);          // E_FAIL
constexpr Result kUnexpected = static_cast<int32_t>(0x8000FFFFu);    // E_UNEXPECTED
constexpr Result kNotConnected = static_cast<int32_t>(0x80040209u);  // VFW_E_NOT_CONNECTED

}  // namespace veltrane
