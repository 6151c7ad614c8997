#pragma once
// What the engine needs of the windowing system to post its notifications:
// the filter hands in one backed by IsWindow/PostMessage, tests hand in a fake.
// Windows are opaque handles to the core.
#include <cstdint>

namespace veltrane {

using WindowHandle = void*;

class NotifyHost {
 public:
  virtual ~NotifyHost() = default;
  virtual bool WindowExists(WindowHandle window) = 0;
  // Post (never send) a command message with the given wParam and lParam 0.
  virtual void PostCommand(WindowHandle window, uint32_t wParam) = 0;
};

}  // namespace veltrane
