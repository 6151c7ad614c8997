#pragma once
// Four-character codes: a widget's identifier is also the message code it
// broadcasts. The first character sits in the most significant byte, the
// value a multi-character literal like 'SlBs' has; the helper spells it
// without relying on that implementation-defined literal form.
#include <cstdint>

namespace veltrane {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

namespace widget {
constexpr uint32_t kRoot = FourCC("RS00");
constexpr uint32_t kBass = FourCC("SlBs");
constexpr uint32_t kEqLow = FourCC("EQLo");
constexpr uint32_t kEqHigh = FourCC("EQHi");
constexpr uint32_t kExcite = FourCC("SlEx");
constexpr uint32_t kReverbFeedback = FourCC("RvFB");
constexpr uint32_t kReverbDiffusion = FourCC("RvDf");
constexpr uint32_t kReverbMix = FourCC("RvMx");
constexpr uint32_t kStereo = FourCC("SlQs");
constexpr uint32_t kVolumeLeft = FourCC("SlVL");
constexpr uint32_t kVolumeRight = FourCC("SlVR");
constexpr uint32_t kLimit = FourCC("Limt");
constexpr uint32_t kEqOn = FourCC("BnEQ");
constexpr uint32_t kReverbOn = FourCC("BnRv");
constexpr uint32_t kStereoOn = FourCC("BnSt");
constexpr uint32_t kLimitOn = FourCC("BnVm");
constexpr uint32_t kBypass = FourCC("BnBy");
constexpr uint32_t kLink = FourCC("BnLk");
constexpr uint32_t kMeterLeft = FourCC("VUL1");
constexpr uint32_t kMeterRight = FourCC("VUR2");
}  // namespace widget

// Sent by a broadcaster that is being destroyed, with itself as data.
constexpr uint32_t kBroadcasterDeadCode = FourCC("Bded");
static_assert(kBroadcasterDeadCode == 0x42646564u, "Bded");
static_assert(widget::kBass == 0x536C4273u, "SlBs");

}  // namespace veltrane
