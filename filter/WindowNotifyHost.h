#pragma once
// The engine's window notifications on the real windowing system: a window
// is checked with IsWindow and told with PostMessage (never SendMessage, so
// no window procedure ever runs while the engine's lock is held).
#include <windows.h>

#include "engine/NotifyHost.h"

class WindowNotifyHost : public veltrane::NotifyHost {
 public:
  bool WindowExists(veltrane::WindowHandle window) override { return IsWindow(static_cast<HWND>(window)) != FALSE; }
  void PostCommand(veltrane::WindowHandle window, uint32_t wParam) override {
    PostMessageW(static_cast<HWND>(window), WM_COMMAND, static_cast<WPARAM>(wParam), 0);
  }
};
