#pragma once
// PanelPorts: the panel's host inside the plugin's own window. The window
// knows the plugin only through its ports: what the person does goes out
// through the host's write function as a port value in the port's own unit
// and range (the unit table's mapping, the one the plugin reads back), and
// every value the host reports for a port moves its widget. It keeps the last
// value of every control as the page's parameters and the last meter levels.
// Nothing here allocates or locks: the host calls it on its UI thread.
#include <cstdint>

#include "engine/ParamBlock.h"
#include "lv2/PortLayout.h"
#include "panel/PageHost.h"

namespace veltrane {

class PageBehaviour;

class PanelPorts : public PageHost {
 public:
  // The host's write function, as LV2 hands it over: (controller, port
  // index, buffer size, protocol 0 = a float, buffer).
  using WriteFunction = void (*)(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);

  PanelPorts(const PortLayout& layout, WriteFunction write, void* controller);

  // The page to move when the host reports a port; null: none yet.
  void SetPage(PageBehaviour* page) { page_ = page; }

  // A float the host reports for `port`: a control moves its widget, a
  // meter's level is kept for the next tick. Anything else is ignored.
  void PortEvent(uint32_t port, float value);

  void ReadParams(ParamBlock* out) override;
  void SendLevel(ParamField field, float value) override;
  void SendSwitch(ParamField field, bool on) override;
  void ReadLevels(float* left, float* right) override;

  const ParamBlock& Params() const { return params_; }

 private:
  // The port that carries `field`, or -1.
  int32_t PortOf(ParamField field) const;
  void Write(int32_t port, float value);

  const PortLayout& layout_;
  WriteFunction write_;
  void* controller_;
  PageBehaviour* page_ = nullptr;
  ParamBlock params_ = ParamBlock::Defaults();
  float levels_[2] = {};
};

}  // namespace veltrane
