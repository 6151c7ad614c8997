#pragma once
// StageContract: what every stage of the chain offers, written down once and
// checked at compile time, so a stage that misses a piece fails to build
// where it is listed instead of somewhere in the engine.
//
//   T(int32_t sampleRate, int32_t bytesPerSample, int32_t channels)
//       builds a stage that is ready to process: buffers sized for the rate,
//       coefficients designed, state cleared (the constructor runs Reinit
//       and Reset itself).
//   void Reinit()   rebuilds what depends on the rate, keeping the settings;
//                   optional: a stage whose construction already set up all
//                   that depends on the rate has none.
//   void Reset()    clears the signal state (histories, buffers, glides),
//                   as at the start of a stream.
//   void Process(const float* in, float* out, int16_t channels, int32_t frames)
//                   runs a block of interleaved mono or stereo frames, in
//                   place or from one block to another; no allocation, no
//                   virtual call and no transcendental function per sample.
//   float setters   (SetDrive, SetGain, ...) take the engine's values and set
//                   targets the stage glides to; they never touch the signal.
//
// A stage is a plain class: the engine reaches Process through the concrete
// type, so the check is a trait, not a base class with virtual functions.
#include <cstdint>
#include <type_traits>
#include <utility>

namespace veltrane {

template <class T, class = void>
struct HasStageOperations : std::false_type {};

template <class T>
struct HasStageOperations<
    T, std::void_t<decltype(std::declval<T&>().Reset()),
                   decltype(std::declval<T&>().Process(std::declval<const float*>(), std::declval<float*>(),
                                                       std::declval<int16_t>(), std::declval<int32_t>()))>>
    : std::true_type {};

template <class T>
constexpr bool kIsStage = std::is_constructible<T, int32_t, int32_t, int32_t>::value&& HasStageOperations<T>::value;

}  // namespace veltrane
