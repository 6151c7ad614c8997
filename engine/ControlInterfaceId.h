#pragma once
// The interface id of the control interface. It names the interface to COM and
// marks every persisted settings record, so the filter and the command-line
// tool must agree on it byte for byte; it lives here, in the core, for both.
// The value was generated once and is never changed: a new value would make
// every record saved so far unreadable.
#include <cstdint>

namespace veltrane {

// Laid out exactly like the platform's GUID (32-bit, 16-bit, 16-bit, 8 bytes),
// so the filter can copy it into a GUID or declare IID_IEffectControl from the
// same numbers.
struct InterfaceId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

static_assert(sizeof(InterfaceId) == 16, "InterfaceId must match the platform GUID");

// {7EBC636E-E1E1-4CEF-B3A3-2CA8C7B0B930}
constexpr InterfaceId kControlInterfaceId = {
    0x7EBC636Eu, 0xE1E1u, 0x4CEFu, {0xB3u, 0xA3u, 0x2Cu, 0xA8u, 0xC7u, 0xB0u, 0xB9u, 0x30u}};

inline bool operator==(const InterfaceId& a, const InterfaceId& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int32_t i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

inline bool operator!=(const InterfaceId& a, const InterfaceId& b) {
  return !(a == b);
}

}  // namespace veltrane
