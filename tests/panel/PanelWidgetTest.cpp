// The panel toolkit on its own: message plumbing, mouse dispatch, the widget
// kinds' geometry and state, and what they paint, read back from the software
// canvas's pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panel/Canvas.h"
#include "panel/LabelFont.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/Listener.h"
#include "panel/Pane.h"
#include "panel/PanelGeometry.h"
#include "panel/SkinImage.h"
#include "panel/Slider.h"
#include "panel/SoftwareCanvas.h"
#include "panel/StateButton.h"
#include "panel/WidgetId.h"
#include "support/PanelTestSkin.h"

using namespace veltrane;
using paneltest::SkinRgb;

namespace {

constexpr PaneRect kPage = PaneRect::FromOrigin(0, 0, 499, 233);
// The skin images and the bypass switch as the geometry table places them.
constexpr PaneRect kLabelledThumb = panel::Find(widget::kBass).Source();
constexpr PaneRect kVolumeThumb = panel::Find(widget::kVolumeLeft).Source();
constexpr PaneRect kBypassRect = panel::Find(widget::kBypass).Rect();
constexpr PanePoint kSwitchLooks[2] = {panel::Find(widget::kBypass).Look(0), panel::Find(widget::kBypass).Look(1)};
// A point inside the bypass switch, and one below it.
constexpr PanePoint kInBypass{(kBypassRect.left + kBypassRect.right) / 2, (kBypassRect.top + kBypassRect.bottom) / 2};
constexpr PanePoint kBelowBypass{kInBypass.x, kBypassRect.bottom + 10};

struct Received {
  uint32_t code;
  float value;
  void* data;
};

class RecordingListener : public Listener {
 public:
  void OnMessage(uint32_t code, void* data) override {
    const float value = code == kBroadcasterDeadCode ? 0.0f : *static_cast<float*>(data);
    received.push_back({code, value, data});
  }
  std::vector<Received> received;
};

// A pane that counts the calls the container dispatch makes on it.
class CountingPane : public Pane {
 public:
  CountingPane(uint32_t id, const PaneRect& rect, Pane* parent) : Pane(id, rect, rect, parent) {
    parent->AddChild(this);
  }
  bool Press(PanePoint) override { return ++presses, pressResult; }
  bool Drag(PanePoint) override { return ++drags, true; }
  bool Release(PanePoint) override { return ++releases, releaseResult; }
  bool ResetAction(PanePoint) override { return ++resets, true; }
  int presses = 0, drags = 0, releases = 0, resets = 0;
  bool pressResult = true;
  bool releaseResult = true;
};

// ---- message plumbing ------------------------------------------------------

TEST(PanelBroadcast, ListenersRegisteredOnceAndCalledInOrderWhileEnabled) {
  RecordingListener first, second;
  std::vector<uint32_t> order;
  struct OrderListener : Listener {
    std::vector<uint32_t>* order;
    uint32_t tag;
    void OnMessage(uint32_t, void*) override { order->push_back(tag); }
  } a, b;
  a.order = b.order = &order;
  a.tag = 1;
  b.tag = 2;

  Broadcaster broadcaster;
  broadcaster.AddListener(&b);
  broadcaster.AddListener(&a);
  broadcaster.AddListener(&b);
  ASSERT_EQ(broadcaster.Listeners().size(), 2u);

  float value = 0.25f;
  broadcaster.Broadcast(widget::kBass, &value);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1}));

  a.SetEnabled(false);
  broadcaster.Broadcast(widget::kBass, &value);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 2}));

  broadcaster.SetEnabled(false);
  broadcaster.Broadcast(widget::kBass, &value);
  EXPECT_EQ(order.size(), 3u);
}

TEST(PanelBroadcast, DestroyedBroadcasterSaysSoAndUnhooks) {
  RecordingListener listener;
  auto broadcaster = std::make_unique<Broadcaster>();
  Broadcaster* address = broadcaster.get();
  broadcaster->AddListener(&listener);
  broadcaster.reset();
  ASSERT_EQ(listener.received.size(), 1u);
  EXPECT_EQ(listener.received[0].code, 0x42646564u);
  EXPECT_EQ(listener.received[0].data, address);
  // The listener's own destructor must not reach the dead broadcaster; ASan
  // and Wine's heap would catch the use after free when this scope ends.
}

TEST(PanelBroadcast, DestroyedListenerIsNoLongerCalled) {
  Broadcaster broadcaster;
  RecordingListener survivor;
  {
    RecordingListener gone;
    broadcaster.AddListener(&gone);
    broadcaster.AddListener(&survivor);
  }
  ASSERT_EQ(broadcaster.Listeners().size(), 1u);
  float value = 1.0f;
  broadcaster.Broadcast(widget::kBypass, &value);
  ASSERT_EQ(survivor.received.size(), 1u);
  EXPECT_EQ(survivor.received[0].code, widget::kBypass);
}

// ---- container dispatch ----------------------------------------------------

TEST(PanelPane, ContainsIsInclusiveOnAllFourSides) {
  const Pane pane(widget::kBass, PaneRect::FromOrigin(20, 83, 45, 121), kPage, nullptr);
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {{20, 83, true},   {64, 203, true},  {19, 83, false}, {20, 82, false},
               {65, 150, false}, {40, 204, false}, {64, 83, true},  {20, 203, true}};
  for (const Case& c : cases) EXPECT_EQ(pane.Contains({c.x, c.y}), c.inside) << c.x << "," << c.y;
}

TEST(PanelPane, FirstChildUnderThePressTakesTheWholeGesture) {
  Pane root(widget::kRoot, kPage, kPage, nullptr);
  EXPECT_FALSE(root.MouseDown({10, 10}));  // no children at all
  auto* first = new CountingPane(1, PaneRect::FromOrigin(10, 10, 50, 50), &root);
  auto* second = new CountingPane(2, PaneRect::FromOrigin(30, 30, 50, 50), &root);

  EXPECT_TRUE(root.MouseDown({40, 40}));  // inside both: the first created wins
  EXPECT_EQ(root.CapturedChild(), first);
  EXPECT_TRUE(root.MouseMove({300, 200}));  // moves follow the capture, not the pointer
  EXPECT_TRUE(root.MouseUp({300, 200}));
  EXPECT_EQ(root.CapturedChild(), nullptr);
  EXPECT_EQ(first->presses, 1);
  EXPECT_EQ(first->drags, 1);
  EXPECT_EQ(first->releases, 1);
  EXPECT_EQ(second->presses + second->drags + second->releases, 0);

  // Outside every child: nothing captured, so nothing to drag or release.
  EXPECT_FALSE(root.MouseDown({200, 200}));
  EXPECT_FALSE(root.MouseMove({40, 40}));
  EXPECT_FALSE(root.MouseUp({40, 40}));
  EXPECT_EQ(first->drags, 1);

  // The child's answers reach the page: a press that wants no capture.
  second->pressResult = false;
  EXPECT_FALSE(root.MouseDown({70, 70}));
  second->releaseResult = false;
  EXPECT_FALSE(root.MouseUp({70, 70}));
  EXPECT_EQ(second->releases, 1);
}

TEST(PanelPane, RightClickResetsTheChildUnderItAndNeverCaptures) {
  Pane root(widget::kRoot, kPage, kPage, nullptr);
  auto* first = new CountingPane(1, PaneRect::FromOrigin(10, 10, 50, 50), &root);
  auto* second = new CountingPane(2, PaneRect::FromOrigin(100, 10, 50, 50), &root);
  EXPECT_FALSE(root.RightClick({120, 20}));
  EXPECT_EQ(second->resets, 1);
  EXPECT_FALSE(root.RightClick({80, 20}));
  EXPECT_EQ(first->resets + second->resets, 1);

  // A right-click in the middle of a left drag leaves the drag alone, so the
  // release still ends it and tells the page to let the mouse go.
  ASSERT_TRUE(root.MouseDown({20, 20}));
  EXPECT_FALSE(root.RightClick({120, 20}));
  EXPECT_EQ(root.CapturedChild(), first);
  EXPECT_TRUE(root.MouseUp({20, 20}));
  EXPECT_EQ(first->releases, 1);
  EXPECT_EQ(first->resets, 0);
}

TEST(PanelPane, AddChildIgnoresAChildAlreadyThere) {
  Pane root(widget::kRoot, kPage, kPage, nullptr);
  auto* child = new CountingPane(1, PaneRect::FromOrigin(10, 10, 5, 5), &root);
  root.AddChild(child);
  EXPECT_EQ(root.ChildCount(), 1u);
}

// ---- slider geometry and values --------------------------------------------

TEST(PanelSlider, VerticalThumbRowsAtTheEndsOfItsTravel) {
  // 45 x 121 at top 83 (bottom 203), 45 x 20 thumb: G = 10, H = 101.
  const PaneRect track = PaneRect::FromOrigin(20, 83, 45, 121);
  struct Case {
    float value;
    float thumbTop, thumbBottom, centre;
  } cases[] = {{0.0f, 183, 202, 193}, {1.0f, 83, 102, 93}, {0.5f, 133, 152, 143}};
  for (const Case& c : cases) {
    Slider slider(widget::kBass, track, kLabelledThumb, nullptr, c.value, 0, 1);
    ASSERT_TRUE(slider.IsVertical());
    EXPECT_EQ(slider.Centre(), c.centre) << c.value;
    EXPECT_EQ(slider.ThumbRect().top, c.thumbTop) << c.value;
    EXPECT_EQ(slider.ThumbRect().bottom, c.thumbBottom) << c.value;
    EXPECT_EQ(slider.ThumbRect().left, track.left);
    EXPECT_EQ(slider.ThumbRect().right, track.right);
  }
}

TEST(PanelSlider, HorizontalDragMapsEachPixelToOneStepAndPinsAtTheEnds) {
  // 119 wide at left 234 (right 352) with a 45-wide thumb: G = 22, H = 75.
  const PaneRect track = PaneRect::FromOrigin(234, 106, 119, 20);
  Slider slider(widget::kReverbFeedback, track, kLabelledThumb, nullptr, 0.5f, 0, 1);
  ASSERT_FALSE(slider.IsVertical());
  RecordingListener listener;
  slider.AddListener(&listener);

  struct Case {
    float x;
    float value;
  } cases[] = {{100, 0.0f},       {257, 1.0f / 74}, {258, 2.0f / 74},  {500, 1.0f},
               {329, 73.0f / 74}, {330, 1.0f},      {293, 37.0f / 74}, {256, 0.0f}};
  for (const Case& c : cases) {
    listener.received.clear();
    EXPECT_TRUE(slider.Drag({c.x, 115}));
    ASSERT_EQ(listener.received.size(), 1u) << c.x;
    EXPECT_FLOAT_EQ(listener.received[0].value, c.value) << c.x;
    EXPECT_FLOAT_EQ(slider.GetValue(), c.value);
    EXPECT_EQ(slider.ThumbRect().right - slider.ThumbRect().left, 44.0f);
  }
  // Pinned at min: pressing further left changes nothing, so nothing is sent.
  listener.received.clear();
  EXPECT_TRUE(slider.Press({0, 115}));
  EXPECT_TRUE(slider.Release({10, 115}));
  EXPECT_TRUE(listener.received.empty());
}

TEST(PanelSlider, ClickOnTheCentreIsNoMoveOnePixelAwayIs) {
  Slider slider(widget::kVolumeLeft, PaneRect::FromOrigin(426, 80, 23, 121), kVolumeThumb, nullptr, 0.5f, 0, 1);
  RecordingListener listener;
  slider.AddListener(&listener);
  const float centre = slider.Centre();  // 86 + 54 = 140 for H = 109
  ASSERT_EQ(centre, 140.0f);
  slider.Press({430, centre});
  EXPECT_TRUE(listener.received.empty());
  slider.Press({430, centre + 1});
  ASSERT_EQ(listener.received.size(), 1u);
  EXPECT_FLOAT_EQ(listener.received[0].value, 53.0f / 108);
}

TEST(PanelSlider, SetValueClampsMovesTheThumbAndStaysQuiet) {
  Slider slider(widget::kBass, PaneRect::FromOrigin(20, 83, 45, 121), kLabelledThumb, nullptr, 0.5f, 0, 1);
  RecordingListener listener;
  slider.AddListener(&listener);
  slider.SetValue(1.5f);
  EXPECT_EQ(slider.GetValue(), 1.0f);
  EXPECT_EQ(slider.ThumbRect().top, 83.0f);
  slider.SetValue(-2.0f);
  EXPECT_EQ(slider.GetValue(), 0.0f);
  EXPECT_EQ(slider.ThumbRect().top, 183.0f);
  EXPECT_TRUE(listener.received.empty());
  // A new range leaves the thumb where it is.
  slider.SetMax(2.0f);
  EXPECT_EQ(slider.ThumbRect().top, 183.0f);
  slider.SetValue(2.0f);
  EXPECT_EQ(slider.ThumbRect().top, 83.0f);
}

TEST(PanelSlider, LabelledResetReturnsToTheDefaultAndBroadcastsIt) {
  LabelledSlider slider(widget::kReverbMix, PaneRect::FromOrigin(234, 135, 119, 20), kLabelledThumb, nullptr, 0.5f, 0,
                        1, 0.0f);
  RecordingListener listener;
  slider.AddListener(&listener);
  slider.Drag({300, 140});
  listener.received.clear();
  EXPECT_TRUE(slider.ResetAction({300, 140}));
  ASSERT_EQ(listener.received.size(), 1u);
  EXPECT_EQ(listener.received[0].value, 0.0f);
  EXPECT_EQ(slider.ThumbRect().left, 234.0f);
  // A plain slider has no reset.
  Slider plain(widget::kVolumeLeft, PaneRect::FromOrigin(426, 80, 23, 121), kVolumeThumb, nullptr, 0.3f, 0, 1);
  EXPECT_FALSE(plain.ResetAction({430, 100}));
}

TEST(PanelSlider, TextIsCutAtItsCapacity) {
  LabelledSlider slider(widget::kBass, PaneRect::FromOrigin(20, 83, 45, 121), kLabelledThumb, nullptr, 0.5f, 0, 1,
                        0.0f);
  const std::string longText(100, 'x');
  slider.SetText(longText.c_str());
  EXPECT_EQ(std::string(slider.Text()), std::string(67, 'x'));
  slider.SetText("12.3");
  EXPECT_STREQ(slider.Text(), "12.3");
}

// ---- switches --------------------------------------------------------------

TEST(PanelStateButton, HoldShowsTheNextLookAndOnlyAReleaseInsideSwitches) {
  StateButton button(widget::kBypass, kBypassRect, nullptr, 0.0f, 2, false, kSwitchLooks);
  RecordingListener listener;
  button.AddListener(&listener);
  // The off look: the button's size at the first look.
  EXPECT_EQ(button.Source().top, kSwitchLooks[0].y);
  EXPECT_EQ(button.Source().bottom, kSwitchLooks[0].y + (kBypassRect.bottom - kBypassRect.top));
  EXPECT_EQ(button.Source().right, kSwitchLooks[0].x + (kBypassRect.right - kBypassRect.left));

  const PanePoint inside = kInBypass, outside = kBelowBypass;
  EXPECT_TRUE(button.Press(inside));
  EXPECT_EQ(button.Frame(), 1);
  EXPECT_TRUE(button.Drag(outside));
  EXPECT_EQ(button.Frame(), 0);
  EXPECT_TRUE(button.Drag(outside));  // still out: no change
  EXPECT_EQ(button.Frame(), 0);
  EXPECT_TRUE(button.Drag(inside));
  EXPECT_EQ(button.Frame(), 1);
  EXPECT_TRUE(button.Drag(outside));
  EXPECT_TRUE(button.Release(outside));
  EXPECT_EQ(button.State(), 0);
  EXPECT_TRUE(listener.received.empty());

  button.Press(inside);
  button.Release(inside);
  EXPECT_EQ(button.State(), 1);
  EXPECT_EQ(button.Source().top, kSwitchLooks[1].y);
  ASSERT_EQ(listener.received.size(), 1u);
  EXPECT_EQ(listener.received[0].value, 1.0f);

  button.Press(inside);
  EXPECT_EQ(button.Frame(), 0);  // holding an on switch shows the off look
  button.Release(inside);
  EXPECT_EQ(button.State(), 0);
  ASSERT_EQ(listener.received.size(), 2u);
  EXPECT_EQ(listener.received[1].value, 0.0f);
}

TEST(PanelStateButton, SetValueShowsTheStateWithoutBroadcasting) {
  StateButton button(widget::kBypass, kBypassRect, nullptr, 0.0f, 2, false, kSwitchLooks);
  RecordingListener listener;
  button.AddListener(&listener);
  struct Case {
    float value;
    int32_t state;
  } cases[] = {{1.0f, 1}, {0.0f, 0}, {7.0f, 1}, {-3.0f, 0}, {1.9f, 1}};
  for (const Case& c : cases) {
    button.SetValue(c.value);
    EXPECT_EQ(button.State(), c.state) << c.value;
    EXPECT_EQ(button.Frame(), c.state) << c.value;
  }
  EXPECT_TRUE(listener.received.empty());
}

TEST(PanelStateButton, PressedLooksSitBetweenTheStates) {
  const PanePoint looks[4] = {{0, 0}, {0, 10}, {0, 20}, {0, 30}};
  StateButton button(1, PaneRect::FromOrigin(5, 5, 10, 10), nullptr, 1.0f, 2, true, looks);
  EXPECT_EQ(button.Frame(), 2);
  button.Press({6, 6});
  EXPECT_EQ(button.Frame(), 3);
  button.Release({6, 6});
  EXPECT_EQ(button.State(), 0);
  EXPECT_EQ(button.Frame(), 0);
}

// ---- meters ----------------------------------------------------------------

TEST(PanelLedMeter, GeometryOfThePageMeters) {
  LedMeter meter(widget::kMeterLeft, PaneRect::FromOrigin(419, 81, 7, 119), nullptr);
  EXPECT_EQ(meter.SegmentCount(), 20);
  EXPECT_EQ(meter.RedThreshold(), 18);
  EXPECT_EQ(meter.YellowThreshold(), 14);
  EXPECT_EQ(meter.SegmentRect(1).bottom, 199.0f);
  EXPECT_EQ(meter.SegmentRect(1).top, 195.0f);
  EXPECT_EQ(meter.SegmentRect(20).top, 81.0f);  // the 20 segments fill the rectangle
  EXPECT_EQ(meter.SegmentBrush(13), Canvas::kBrushGreen);
  EXPECT_EQ(meter.SegmentBrush(14), Canvas::kBrushYellow);
  EXPECT_EQ(meter.SegmentBrush(17), Canvas::kBrushYellow);
  EXPECT_EQ(meter.SegmentBrush(18), Canvas::kBrushRed);
  // A remainder of 5 rows holds one more segment; other remainders do not.
  EXPECT_EQ(LedMeter(1, PaneRect::FromOrigin(0, 0, 7, 11), nullptr).SegmentCount(), 2);
  EXPECT_EQ(LedMeter(1, PaneRect::FromOrigin(0, 0, 7, 10), nullptr).SegmentCount(), 1);
}

std::vector<int32_t> ShownSegments(const LedMeter& meter) {
  std::vector<int32_t> shown;
  for (int32_t i = 1; i <= meter.SegmentCount(); ++i)
    if (meter.IsShown(i)) shown.push_back(i);
  return shown;
}

TEST(PanelLedMeter, RiseFallAndPeakHoldOverSuccessiveUpdates) {
  LedMeter meter(widget::kMeterLeft, PaneRect::FromOrigin(419, 81, 7, 119), nullptr);
  using Segments = std::vector<int32_t>;
  struct Step {
    float level;
    Segments shown;
  } steps[] = {
      {0.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {0.0f, {1, 2, 9, 10}},  // falls 6 from peak - 2 = 8; the peak mark stays
      {0.0f, {9, 10}},
      {0.0f, {9, 10}},
      {0.0f, {9, 10}},
      {0.0f, {}},  // the fifth update after the peak was set lets it go
      {0.3f, {1, 2, 3, 4, 5, 6}},
  };
  int32_t index = 0;
  for (const Step& step : steps) {
    meter.SetValue(step.level);
    EXPECT_EQ(ShownSegments(meter), step.shown) << "update " << index;
    ++index;
  }
}

TEST(PanelLedMeter, TopSegmentStaysLitUntilARightClick) {
  LedMeter meter(widget::kMeterLeft, PaneRect::FromOrigin(419, 81, 7, 119), nullptr);
  meter.SetValue(0.974f);
  EXPECT_FALSE(meter.IsShown(20));
  meter.SetValue(0.975f);
  EXPECT_TRUE(meter.IsShown(20));
  for (int32_t i = 0; i < 12; ++i) meter.SetValue(0.0f);
  EXPECT_EQ(ShownSegments(meter), std::vector<int32_t>{20});
  EXPECT_TRUE(meter.ResetAction({420, 82}));
  EXPECT_TRUE(ShownSegments(meter).empty());
}

// ---- painting on the software canvas ---------------------------------------

SkinImage TestSkin(int32_t flat = -1) {
  const std::vector<uint8_t> bytes = paneltest::TestSkinBmp(flat);
  SkinImage skin;
  EXPECT_TRUE(skin.Decode(bytes.data(), bytes.size()));
  return skin;
}

// A root pane over a 499 x 233 software canvas with the test skin.
class PanelPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas_ = new SoftwareCanvas(499, 233);
    ASSERT_TRUE(canvas_->SetSkin(TestSkin()));
    root_ = std::make_unique<Pane>(widget::kRoot, kPage, kPage, nullptr);
    root_->SetCanvas(canvas_);
  }

  // Pixels of `area` (page coordinates) that differ from the skin at
  // `source` + the same offset.
  int32_t Mismatches(const PaneRect& area, float sourceLeft, float sourceTop) const {
    int32_t count = 0;
    for (int32_t y = static_cast<int32_t>(area.top); y <= static_cast<int32_t>(area.bottom); ++y) {
      for (int32_t x = static_cast<int32_t>(area.left); x <= static_cast<int32_t>(area.right); ++x) {
        const int32_t sx = static_cast<int32_t>(sourceLeft) + x - static_cast<int32_t>(area.left);
        const int32_t sy = static_cast<int32_t>(sourceTop) + y - static_cast<int32_t>(area.top);
        if (canvas_->At(x, y) != SkinRgb(sx, sy)) ++count;
      }
    }
    return count;
  }
  int32_t BackgroundMismatches(const PaneRect& area) const { return Mismatches(area, area.left, area.top); }

  SoftwareCanvas* canvas_ = nullptr;  // owned by the root
  std::unique_ptr<Pane> root_;
};

TEST(PanelSkinImage, ReadsPalettedAndDirectBitmapsAndRefusesBrokenOnes) {
  const std::vector<uint8_t> bmp = paneltest::TestSkinBmp();
  SkinImage skin;
  ASSERT_TRUE(skin.Decode(bmp.data(), bmp.size()));
  ASSERT_EQ(skin.Width(), 580);
  ASSERT_EQ(skin.Height(), 233);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 233; ++y)
    for (int32_t x = 0; x < 580; ++x) wrong += skin.At(x, y) != SkinRgb(x, y);
  EXPECT_EQ(wrong, 0);  // bottom-up rows turned the right way, palette applied

  // A 3 x 2 top-down 24-bit picture: rows padded to four bytes.
  std::vector<uint8_t> direct(54 + 2 * 12, 0);
  direct[0] = 'B';
  direct[1] = 'M';
  direct[10] = 54;
  direct[14] = 40;
  direct[18] = 3;
  const int32_t minusTwo = -2;
  memcpy(&direct[22], &minusTwo, 4);
  direct[26] = 1;
  direct[28] = 24;
  for (int32_t i = 0; i < 6; ++i) {
    uint8_t* p = &direct[54 + (i / 3) * 12 + (i % 3) * 3];
    p[0] = static_cast<uint8_t>(i);       // blue
    p[1] = static_cast<uint8_t>(10 + i);  // green
    p[2] = static_cast<uint8_t>(20 + i);  // red
  }
  SkinImage small;
  ASSERT_TRUE(small.Decode(direct.data(), direct.size()));
  EXPECT_EQ(small.At(0, 0), 0x140A00u);
  EXPECT_EQ(small.At(2, 1), 0x190F05u);

  // Damaged: cut short, not a bitmap, a compression it does not read. The
  // image it had stays.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> broken = {{"cut short", std::vector<uint8_t>(bmp.begin(), bmp.end() - 1)},
                              {"no signature", bmp},
                              {"run-length", bmp},
                              {"zero width", bmp}};
  broken[1].bytes[0] = 'X';
  broken[2].bytes[30] = 1;
  broken[3].bytes[18] = broken[3].bytes[19] = 0;
  for (const Case& c : broken) {
    EXPECT_FALSE(small.Decode(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(small.Width(), 3) << c.what;
  }
  EXPECT_FALSE(small.Load("/nonexistent/skin.bmp"));

  // The skin linked into the program is the committed one.
  const SkinImage builtin = SkinImage::Builtin();
  SkinImage committed;
  ASSERT_TRUE(committed.Load(VELTRANE_SOURCE_DIR "/resources/skin.bmp"));
  ASSERT_EQ(builtin.Width(), 580);
  ASSERT_EQ(builtin.Height(), 233);
  int32_t differ = 0;
  for (int32_t y = 0; y < 233; ++y)
    for (int32_t x = 0; x < 580; ++x) differ += builtin.At(x, y) != committed.At(x, y);
  EXPECT_EQ(differ, 0);

  // The mono panel's skin: the same size, and the same images in the column
  // the widgets copy from, so every widget it keeps looks as on the stereo one.
  const SkinImage mono = SkinImage::BuiltinMono();
  ASSERT_EQ(mono.Width(), 580);
  ASSERT_EQ(mono.Height(), 233);
  int32_t column = 0, page = 0;
  for (int32_t y = 0; y < 233; ++y) {
    for (int32_t x = 0; x < 580; ++x) (x >= 501 ? column : page) += mono.At(x, y) != builtin.At(x, y);
  }
  EXPECT_EQ(column, 0);
  EXPECT_GT(page, 1000);  // and its background differs: no widener, one volume
}

TEST(PanelSoftwareCanvas, WithoutASkinEveryDrawingCallIsSkipped) {
  SoftwareCanvas canvas(20, 10);
  EXPECT_FALSE(canvas.IsReady());
  EXPECT_FALSE(canvas.SetSkin(SkinImage()));
  canvas.Blit(PaneRect::FromOrigin(0, 0, 20, 10), 0, 0);
  canvas.FillBar(PaneRect::FromOrigin(0, 0, 20, 10), Canvas::kBrushRed);
  canvas.DrawLabel(PaneRect::FromOrigin(0, 0, 20, 10), "8");
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(canvas.At(x, y), 0u);
  EXPECT_FALSE(canvas.TakeDirty(nullptr));
}

TEST(PanelSoftwareCanvas, BlitsAndBarsAreClippedToThePageAndTheSkinAndMarkedDirty) {
  SoftwareCanvas canvas(50, 40);
  ASSERT_TRUE(canvas.SetSkin(TestSkin()));
  // Half off the page's top-left corner: only the part inside is copied,
  // from the matching part of the source.
  canvas.Blit(PaneRect::FromOrigin(100, 100, 20, 20), -5, -8);
  PaneRect dirty;
  ASSERT_TRUE(canvas.TakeDirty(&dirty));
  EXPECT_EQ(dirty.left, 0.0f);
  EXPECT_EQ(dirty.top, 0.0f);
  EXPECT_EQ(dirty.right, 11.0f);
  EXPECT_EQ(dirty.bottom, 14.0f);
  EXPECT_EQ(canvas.At(0, 0), SkinRgb(108, 105));
  EXPECT_EQ(canvas.At(11, 14), SkinRgb(119, 119));
  EXPECT_EQ(canvas.At(12, 0), 0u);
  EXPECT_FALSE(canvas.TakeDirty(&dirty));  // taken: clean again
  // Past the skin's right edge nothing is read from outside it.
  canvas.Blit(PaneRect::FromOrigin(570, 0, 20, 5), 20, 0);
  EXPECT_EQ(canvas.At(9, 20), SkinRgb(579, 0));
  EXPECT_EQ(canvas.At(10, 20), 0u);
  // A bar over the bottom-right corner.
  canvas.FillBar(PaneRect::FromOrigin(45, 35, 10, 10), Canvas::kBrushYellow);
  EXPECT_EQ(canvas.At(49, 39), 0xFFFF00u);
  EXPECT_EQ(canvas.At(44, 39), 0u);
  canvas.FillBar(PaneRect::FromOrigin(0, 0, 5, 5), 4);  // no such brush
  EXPECT_EQ(canvas.At(0, 0), SkinRgb(108, 105));
}

TEST_F(PanelPaint, RootDrawCopiesTheBackgroundOneToOne) {
  root_->Draw();
  EXPECT_EQ(BackgroundMismatches(kPage), 0);
}

TEST_F(PanelPaint, SwitchShowsItsLookAndARefreshedThumbLeavesAClearTrack) {
  const PaneRect buttonRect = kBypassRect;
  auto* button = new StateButton(widget::kBypass, buttonRect, root_.get(), 0.0f, 2, false, kSwitchLooks);
  const int32_t offLook = static_cast<int32_t>(kSwitchLooks[0].y);
  const int32_t onLook = static_cast<int32_t>(kSwitchLooks[1].y);
  const int32_t looksLeft = static_cast<int32_t>(kSwitchLooks[0].x);
  const PaneRect track = PaneRect::FromOrigin(20, 83, 45, 121);
  auto* slider = new Slider(widget::kBass, track, kLabelledThumb, root_.get(), 0.0f, 0, 1);
  root_->Draw();
  EXPECT_EQ(Mismatches(buttonRect, looksLeft, offLook), 0);
  EXPECT_EQ(Mismatches(PaneRect{183, 20, 202, 64}, kLabelledThumb.left, kLabelledThumb.top), 0);  // thumb at value 0
  EXPECT_EQ(BackgroundMismatches(PaneRect{83, 20, 182, 64}), 0);
  EXPECT_EQ(BackgroundMismatches(PaneRect{203, 20, 203, 64}), 0);
  root_->MouseDown(kInBypass);
  EXPECT_EQ(Mismatches(buttonRect, looksLeft, onLook), 0);  // held: the next look at once
  root_->MouseUp(kInBypass);
  slider->Drag({40, 0});  // pinned at the top: value 1
  slider->Refresh();
  EXPECT_EQ(Mismatches(buttonRect, looksLeft, onLook), 0);
  EXPECT_EQ(Mismatches(PaneRect{83, 20, 102, 64}, kLabelledThumb.left, kLabelledThumb.top), 0);
  EXPECT_EQ(BackgroundMismatches(PaneRect{103, 20, 203, 64}), 0);
  EXPECT_EQ(button->State(), 1);
}

// The label `text` as the canvas draws it on the plain thumb image at the
// page's corner: the reference a thumb elsewhere must show.
std::vector<uint32_t> LabelOnThumb(const char* text) {
  SoftwareCanvas canvas(45, 20);
  EXPECT_TRUE(canvas.SetSkin(TestSkin()));
  canvas.Blit(kLabelledThumb, 0, 0);
  canvas.DrawLabel(PaneRect::FromOrigin(0, 0, 45, 20), text);
  return std::vector<uint32_t>(canvas.Pixels(), canvas.Pixels() + 45 * 20);
}

TEST_F(PanelPaint, LabelIsWhiteTextCentredOnTheThumbAndNowhereElse) {
  const PaneRect track = PaneRect::FromOrigin(20, 83, 45, 121);
  auto* slider = new LabelledSlider(widget::kEqLow, track, kLabelledThumb, root_.get(), 0.5f, 0, 1, 0.5f);
  slider->SetText("-10.0");
  root_->Draw();
  const PaneRect thumb = slider->ThumbRect();
  const int32_t thumbLeft = static_cast<int32_t>(thumb.left);
  const int32_t thumbTop = static_cast<int32_t>(thumb.top);
  int32_t inked = 0, darkened = 0, touchedElsewhere = 0;
  int32_t inkLeft = 1000, inkRight = -1, inkTop = 1000, inkBottom = -1;
  for (int32_t y = 0; y < 233; ++y) {
    for (int32_t x = 0; x < 499; ++x) {
      const bool onThumb = x >= thumb.left && x <= thumb.right && y >= thumb.top && y <= thumb.bottom;
      const uint32_t c = canvas_->At(x, y);
      const uint32_t plain = onThumb ? SkinRgb(static_cast<int32_t>(kLabelledThumb.left) + x - thumbLeft,
                                               static_cast<int32_t>(kLabelledThumb.top) + y - thumbTop)
                                     : SkinRgb(x, y);
      if (!onThumb) {
        touchedElsewhere += c != plain;
        continue;
      }
      if (c != plain) {
        // Blending towards white: every channel at least as bright as below.
        ++inked;
        for (uint32_t shift : {0u, 8u, 16u}) darkened += ((c >> shift) & 0xFFu) < ((plain >> shift) & 0xFFu);
        inkLeft = std::min(inkLeft, x - thumbLeft);
        inkRight = std::max(inkRight, x - thumbLeft);
        inkTop = std::min(inkTop, y - thumbTop);
        inkBottom = std::max(inkBottom, y - thumbTop);
      }
    }
  }
  EXPECT_GT(inked, 40);  // five glyphs' worth of ink
  EXPECT_EQ(darkened, 0);
  EXPECT_EQ(touchedElsewhere, 0);
  // Centred in the box one pixel right of and below the thumb: columns
  // 1..44, rows 1..19, to within the glyphs' own side bearings.
  const double middleX = (inkLeft + inkRight) / 2.0;
  const double middleY = (inkTop + inkBottom) / 2.0;
  EXPECT_NEAR(middleX, 22.5, 1.0) << inkLeft << ".." << inkRight;
  EXPECT_NEAR(middleY, 10.0, 1.5) << inkTop << ".." << inkBottom;
  EXPECT_GT(inkTop, 0);
  EXPECT_GT(inkLeft, 0);

  // Wherever the thumb stands it shows the same label, and another text a
  // different one.
  const std::vector<uint32_t> expected = LabelOnThumb("-10.0");
  int32_t mismatches = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 45; ++x) mismatches += canvas_->At(thumbLeft + x, thumbTop + y) != expected[y * 45 + x];
  EXPECT_EQ(mismatches, 0);
  EXPECT_NE(LabelOnThumb("-10.0"), LabelOnThumb("10.0"));
}

TEST(PanelLabelFont, AdvancesMatchTheLabelFontsDigitsAndUnknownBytesDrawAsAQuestionMark) {
  // The labels are numbers: every digit the same width, so a value's text
  // never shifts sideways as one digit changes.
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(LabelFont::Find(c).advance, 6) << c;
  EXPECT_EQ(LabelFont::Find('.').advance, 3);
  EXPECT_EQ(LabelFont::Find('-').advance, 4);
  EXPECT_EQ(LabelFont::TextWidth("-10.0"), 4 + 6 + 6 + 3 + 6);
  EXPECT_EQ(LabelFont::LineHeight(), LabelFont::Ascent() + LabelFont::Descent());
  EXPECT_EQ(&LabelFont::Find('\x01'), &LabelFont::Find('?'));
  EXPECT_EQ(&LabelFont::Find('\xE9'), &LabelFont::Find('?'));
  // A glyph's coverage reaches full ink somewhere and stays inside its line.
  for (char c : std::string("0123456789.-")) {
    const LabelFont::Glyph& g = LabelFont::Find(c);
    const uint8_t* coverage = LabelFont::Coverage(g);
    int32_t darkest = 0;
    for (int32_t i = 0; i < g.width * g.height; ++i) darkest = std::max<int32_t>(darkest, coverage[i]);
    EXPECT_GE(darkest, 200) << c;
    EXPECT_GE(g.top, 0) << c;
    EXPECT_LE(g.top + g.height, LabelFont::LineHeight()) << c;
  }
}

TEST_F(PanelPaint, MeterPaintsOnlyWhatChangesAndRepaintsWhatItShows) {
  const PaneRect meterRect = PaneRect::FromOrigin(419, 81, 7, 119);
  auto* meter = new LedMeter(widget::kMeterLeft, meterRect, root_.get());
  root_->Draw();
  auto segmentIs = [&](int32_t i, uint32_t colour) {
    const PaneRect r = meter->SegmentRect(i);
    for (int32_t y = int32_t(r.top); y <= int32_t(r.bottom); ++y)
      for (int32_t x = int32_t(r.left); x <= int32_t(r.right); ++x)
        if (canvas_->At(x, y) != colour) return false;
    return true;
  };
  auto segmentIsSkin = [&](int32_t i) { return BackgroundMismatches(meter->SegmentRect(i)) == 0; };
  const uint32_t green = 0x00FF00u, yellow = 0xFFFF00u, red = 0xFF0000u;

  meter->SetValue(0.5f);
  for (int32_t i = 1; i <= 10; ++i) EXPECT_TRUE(segmentIs(i, green)) << i;
  for (int32_t i = 11; i <= 20; ++i) EXPECT_TRUE(segmentIsSkin(i)) << i;
  meter->SetValue(0.0f);
  for (int32_t i : {1, 2, 10}) EXPECT_TRUE(segmentIs(i, green)) << i;
  for (int32_t i = 3; i <= 8; ++i) EXPECT_TRUE(segmentIsSkin(i)) << i;
  // The erase reaches from the gap above segment 8, which is segment 9's lowest row.
  const PaneRect nine = meter->SegmentRect(9);
  EXPECT_EQ(canvas_->At(420, int32_t(nine.top)), green);
  EXPECT_EQ(canvas_->At(420, int32_t(nine.bottom)), SkinRgb(420, int32_t(nine.bottom)));
  meter->SetValue(1.0f);
  for (int32_t i = 14; i <= 17; ++i) EXPECT_TRUE(segmentIs(i, yellow)) << i;
  for (int32_t i = 18; i <= 20; ++i) EXPECT_TRUE(segmentIs(i, red)) << i;
  // A full repaint copies the unlit skin over the meter; the meter lights
  // what it shows again.
  for (int32_t i = 0; i < 8; ++i) meter->SetValue(0.0f);
  ASSERT_EQ(ShownSegments(*meter), std::vector<int32_t>{20});
  root_->Draw();
  EXPECT_TRUE(segmentIs(20, red));
  for (int32_t i = 1; i <= 19; ++i) EXPECT_TRUE(segmentIsSkin(i)) << i;
  root_->RightClick({420, 100});
  EXPECT_EQ(BackgroundMismatches(meterRect), 0);
}

TEST_F(PanelPaint, LoadSkinFileSwapsTheSkinAndRepaints) {
  root_->Draw();
  // A 580 x 233 skin whose every pixel is palette entry 7.
  char path[] = "/tmp/veltrane-flat-skin-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> bytes = paneltest::TestSkinBmp(7);
  FILE* file = fdopen(fd, "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  std::wstring wide(path, path + strlen(path));
  root_->LoadSkinFile(wide.c_str());
  EXPECT_EQ(canvas_->At(0, 0), paneltest::PaletteRgb(7));
  EXPECT_EQ(canvas_->At(498, 232), paneltest::PaletteRgb(7));
  EXPECT_STREQ(canvas_->SkinFilePath(), wide.c_str());
  remove(path);
  // A file that is not there leaves the skin as it is.
  root_->LoadSkinFile(L"/nonexistent/skin.bmp");
  EXPECT_EQ(canvas_->At(0, 0), paneltest::PaletteRgb(7));
  // Nor does a path longer than a skin path may be.
  const std::wstring tooLong(300, L'x');
  root_->LoadSkinFile(tooLong.c_str());
  EXPECT_STREQ(canvas_->SkinFilePath(), L"/nonexistent/skin.bmp");
}

}  // namespace
