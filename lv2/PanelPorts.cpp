/*
 * Converts between the normalised settings the panel works in and the values carried by the host's
 * ports, with params_ as the copy both directions update. Host values enter through PortEvent and
 * move the page; the page's changes enter through SendLevel or SendSwitch, which store the setting
 * before writing its port.
 */
#include "lv2/PanelPorts.h"

#include "engine/ParamUnits.h"
#include "panel/PageBehaviour.h"

namespace veltrane {

PanelPorts::PanelPorts(const PortLayout& layout, WriteFunction write, void* controller)
    : layout_(layout), write_(write), controller_(controller) {}

int32_t PanelPorts::PortOf(ParamField field) const {
  for (uint32_t i = 0; i < layout_.Count(); ++i) {
    const PortInfo& port = layout_.Port(i);
    // The role is checked as well as the field, so a meter or audio port is never taken for a
    // control.
    if ((port.role == PortRole::Control || port.role == PortRole::Enabled) && port.field == field) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void PanelPorts::Write(int32_t port, float value) {
  // PortOf's -1 ends here, so a level without a port changes params_ alone.
  if (port < 0 || write_ == nullptr) return;
  write_(controller_, static_cast<uint32_t>(port), sizeof(float), 0, &value);
}

void PanelPorts::PortEvent(uint32_t index, float value) {
  if (index >= layout_.Count()) return;
  const PortInfo& port = layout_.Port(index);
  float normalised = 0.0f;
  switch (port.role) {
    case PortRole::Peak:
      // levels_ has two slots; the clamp below turns NaN into 0, as its first comparison fails.
      if (port.channel == 0 || port.channel == 1) {
        // A host may hand over anything; the meter takes 0..1.
        levels_[port.channel] = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
      }
      return;
    case PortRole::Enabled:
      // "enabled" is the bypass switch the other way round; NaN keeps it on.
      normalised = value > 0.0f || value != value ? 0.0f : 1.0f;
      break;
    case PortRole::Control:
      normalised = UnitToNormalised(port.field, value);
      break;
    default:
      return;
  }
  const auto field = static_cast<ParamField>(port.field);
  params_[field] = normalised;
  if (page_ != nullptr) page_->ShowParam(field, normalised);
}

void PanelPorts::ReadParams(ParamBlock* out) {
  *out = params_;
}

void PanelPorts::SendLevel(ParamField field, float value) {
  params_[field] = value;
  Write(PortOf(field), NormalisedToUnit(field, value));
}

void PanelPorts::SendSwitch(ParamField field, bool on) {
  params_[field] = on ? 1.0f : 0.0f;
  const int32_t port = PortOf(field);
  if (port < 0) return;  // the volume link lives in the panel alone
  const bool inverse = layout_.Port(static_cast<uint32_t>(port)).role == PortRole::Enabled;
  // Bypass on: on and inverse are both true, so the port gets 0, which PortEvent maps back to 1.
  Write(port, (on != inverse) ? 1.0f : 0.0f);
}

void PanelPorts::ReadLevels(float* left, float* right) {
  *left = levels_[0];
  *right = layout_.Channels() > 1 ? levels_[1] : 0.0f;
}

}  // namespace veltrane
