// The plugin window's side of the ports, without X: what the panel writes
// through the host's write function (port index, value in the port's unit)
// for each widget of each plugin, and what the host's port events show.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ParamUnits.h"
#include "lv2/PanelPorts.h"
#include "lv2/PortLayout.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/PageBehaviour.h"
#include "panel/PanelGeometry.h"
#include "panel/Slider.h"
#include "panel/StateButton.h"

using namespace veltrane;

namespace {

struct Written {
  uint32_t port;
  float value;
};

struct Host {
  static void Write(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    auto* self = static_cast<Host*>(controller);
    ASSERT_EQ(size, sizeof(float));
    ASSERT_EQ(protocol, 0u);
    self->written.push_back({port, *static_cast<const float*>(buffer)});
  }
  std::vector<Written> written;
};

// A panel without a canvas behind the ports of one plugin.
struct Window {
  explicit Window(const PortLayout& layout)
      : layout(layout), ports(layout, Host::Write, &host), page(layout.Channels()) {
    page.SetHost(&ports);
    ports.SetPage(&page);
    page.CreatePanel(nullptr);
    page.ReadFromHost();
  }
  uint32_t Port(const char* symbol) const { return static_cast<uint32_t>(layout.Find(symbol)); }
  void Click(uint32_t id) {
    const PaneRect r = panel::Find(id).Rect();
    const PanePoint p{r.left + 2, r.top + 2};
    page.MouseDown(p);
    page.MouseUp(p);
  }
  const PortLayout& layout;
  Host host;
  PanelPorts ports;
  PageBehaviour page;
};

TEST(PanelPorts, EachWidgetWritesItsOwnPortOfEachPluginInThePortsUnit) {
  for (const PortLayout* layout : {&PortLayout::Stereo(), &PortLayout::Mono()}) {
    const bool mono = layout->Channels() == 1;
    SCOPED_TRACE(mono ? "mono" : "stereo");
    Window w(*layout);
    // The top of the bass track: 100 %; the bottom of the EQ low band: -10 dB.
    const PaneRect bass = panel::Find(widget::kBass).Rect();
    w.page.MouseDown({bass.left + 5, bass.top});
    w.page.MouseUp({bass.left + 5, bass.top});
    const PaneRect eqLow = panel::Find(widget::kEqLow).Rect();
    w.page.MouseDown({eqLow.left + 5, eqLow.bottom});
    w.page.MouseUp({eqLow.left + 5, eqLow.bottom});
    // The left (or only) volume at its top: +20 dB.
    const PaneRect volume = panel::Find(widget::kVolumeLeft).Rect();
    w.page.MouseDown({volume.left + 5, volume.top});
    w.page.MouseUp({volume.left + 5, volume.top});
    // Bypass on: the "enabled" port goes to 0; then the EQ group off.
    w.Click(widget::kBypass);
    w.Click(widget::kEqOn);
    ASSERT_EQ(w.host.written.size(), 5u);
    EXPECT_EQ(w.host.written[0].port, w.Port("bass"));
    EXPECT_EQ(w.host.written[0].value, 100.0f);
    EXPECT_EQ(w.host.written[1].port, w.Port("eqLow"));
    EXPECT_EQ(w.host.written[1].value, -10.0f);
    EXPECT_EQ(w.host.written[2].port, w.Port(mono ? "volume" : "volumeLeft"));
    EXPECT_EQ(w.host.written[2].value, 20.0f);
    EXPECT_EQ(w.host.written[3].port, w.Port("enabled"));
    EXPECT_EQ(w.host.written[3].value, 0.0f);
    EXPECT_EQ(w.host.written[4].port, w.Port("eqOn"));
    EXPECT_EQ(w.host.written[4].value, 0.0f);
    // The mono panel has no widener, no right volume and no link.
    EXPECT_EQ(w.page.VolumeRight() == nullptr, mono);
    EXPECT_EQ(w.page.MeterRight() == nullptr, mono);
    EXPECT_EQ(w.page.Level(7) == nullptr, mono);     // SlQs
    EXPECT_EQ(w.page.SwitchAt(2) == nullptr, mono);  // BnSt
    EXPECT_EQ(w.page.SwitchAt(5) == nullptr, mono);  // BnLk
  }
}

TEST(PanelPorts, TheLinkMovesBothVolumePortsAndHasNoPortOfItsOwn) {
  Window w(PortLayout::Stereo());
  w.Click(widget::kLink);
  EXPECT_TRUE(w.host.written.empty());
  EXPECT_TRUE(w.page.Linked());
  const PaneRect volume = panel::Find(widget::kVolumeRight).Rect();
  w.page.MouseDown({volume.left + 5, volume.bottom});
  w.page.MouseUp({volume.left + 5, volume.bottom});
  ASSERT_EQ(w.host.written.size(), 2u);
  EXPECT_EQ(w.host.written[0].port, w.Port("volumeRight"));
  EXPECT_EQ(w.host.written[1].port, w.Port("volumeLeft"));
  EXPECT_EQ(w.host.written[0].value, -20.0f);
  EXPECT_EQ(w.host.written[1].value, -20.0f);
}

TEST(PanelPorts, PortEventsMoveTheWidgetsAndFeedTheMetersWithoutWritingBack) {
  for (const PortLayout* layout : {&PortLayout::Stereo(), &PortLayout::Mono()}) {
    const bool mono = layout->Channels() == 1;
    SCOPED_TRACE(mono ? "mono" : "stereo");
    Window w(*layout);
    w.ports.PortEvent(w.Port("eqHigh"), 5.0f);  // dB
    w.ports.PortEvent(w.Port(mono ? "volume" : "volumeLeft"), -20.0f);
    w.ports.PortEvent(w.Port("enabled"), 0.0f);  // bypassed
    w.ports.PortEvent(w.Port("reverbOn"), 0.0f);
    w.ports.PortEvent(w.Port("bass"), std::nanf(""));  // the default, not an end
    w.ports.PortEvent(w.Port("latency"), 512.0f);      // not the panel's
    w.ports.PortEvent(9999, 1.0f);                     // no such port
    EXPECT_TRUE(w.host.written.empty());
    EXPECT_FLOAT_EQ(w.page.Level(2)->GetValue(), 0.75f);
    EXPECT_EQ(w.page.VolumeLeft()->GetValue(), 0.0f);
    EXPECT_EQ(w.page.SwitchAt(4)->State(), 1);  // BnBy
    EXPECT_EQ(w.page.SwitchAt(1)->State(), 0);  // BnRv
    EXPECT_EQ(w.ports.Params()[kBass], UnitToNormalised(kBass, kParamUnits[kBass].defaultValue));
    w.ports.PortEvent(w.Port(mono ? "peak" : "peakLeft"), 0.5f);
    if (!mono) {
      w.ports.PortEvent(w.Port("peakRight"), 2.0f);  // beyond the range: full
    }
    w.page.Tick();
    EXPECT_TRUE(w.page.MeterLeft()->IsShown(10));
    EXPECT_FALSE(w.page.MeterLeft()->IsShown(11));
    if (!mono) {
      EXPECT_TRUE(w.page.MeterRight()->IsShown(20));
    }
  }
}

}  // namespace
