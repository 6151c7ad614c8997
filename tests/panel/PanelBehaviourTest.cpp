// The page's behaviour as both faces drive it, on the software canvas with
// the committed skin: what each press, drag, release and right-click sends to
// the host, what the host's parameters and meter levels show, and the volume
// link. The host is a recording stand-in; the property page's own window
// messages, COM object and real filter are left to the Wine suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ParamBlock.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/PageBehaviour.h"
#include "panel/PageHost.h"
#include "panel/PageLayout.h"
#include "panel/PanelGeometry.h"
#include "panel/SkinImage.h"
#include "panel/Slider.h"
#include "panel/SoftwareCanvas.h"
#include "panel/StateButton.h"
#include "support/PanelPageChecks.h"

using namespace veltrane;
using paneltest::Area;
using paneltest::AreaOf;
using paneltest::kPageHeight;
using paneltest::kPageWidth;
using paneltest::ThumbTopAt;

namespace {

const SkinImage& TheSkin() {
  static const SkinImage skin = SkinImage::Builtin();
  return skin;
}

// The host as the page sees it, with the sends recorded as "field value"
// lines and the meter levels chosen by the test.
class FakeHost : public PageHost {
 public:
  void ReadParams(ParamBlock* out) override {
    sent.push_back("read");
    *out = params;
  }
  void SendLevel(ParamField field, float value) override {
    Record(field, value);
    params[field] = value;
  }
  void SendSwitch(ParamField field, bool on) override {
    Record(field, on ? 1.0f : 0.0f);
    params[field] = on ? 1.0f : 0.0f;
  }
  void ReadLevels(float* left, float* right) override {
    ++levelReads;
    *left = levelLeft;
    *right = levelRight;
  }
  void Record(ParamField field, float value) {
    char line[64];
    snprintf(line, sizeof line, "%s %.4g", kParamInfo[field].name, static_cast<double>(value));
    sent.push_back(line);
  }

  ParamBlock params = ParamBlock::Defaults();
  std::vector<std::string> sent;
  float levelLeft = 0.0f;
  float levelRight = 0.0f;
  int32_t levelReads = 0;
};

int32_t LookTop(uint32_t id, int32_t state) {
  return static_cast<int32_t>(panel::Find(id).Look(state).y);
}

// The panel on a software canvas, connected to `host` when given, built and
// read as the property page builds and reads it when its window opens.
class Page {
 public:
  explicit Page(PageHost* host) {
    canvas = new SoftwareCanvas(kPageWidth, kPageHeight);
    canvas->SetSkin(TheSkin());
    page.SetHost(host);
    page.CreatePanel(canvas);
    page.ReadFromHost();
    page.Draw();
  }
  void Press(int32_t x, int32_t y) { pressResult = page.MouseDown(Point(x, y)); }
  void Move(int32_t x, int32_t y) { page.MouseMove(Point(x, y)); }
  void Release(int32_t x, int32_t y) { releaseResult = page.MouseUp(Point(x, y)); }
  void Click(int32_t x, int32_t y) {
    Press(x, y);
    Release(x, y);
  }
  void RightClick(int32_t x, int32_t y) { page.RightClick(Point(x, y)); }
  static PanePoint Point(int32_t x, int32_t y) { return PanePoint{static_cast<float>(x), static_cast<float>(y)}; }
  uint32_t At(int32_t x, int32_t y) const { return canvas->At(x, y); }

  SoftwareCanvas* canvas;  // owned by the page's root
  PageBehaviour page;
  bool pressResult = false;
  bool releaseResult = false;
};

int32_t Mismatches(const Page& p, Area area, int32_t sourceLeft, int32_t sourceTop) {
  return paneltest::Mismatches(p, TheSkin(), area, sourceLeft, sourceTop);
}
int32_t BackgroundMismatches(const Page& p, Area area) {
  return Mismatches(p, area, area.left, area.top);
}

// A labelled thumb reading `text`, drawn on its own.
std::vector<uint32_t> ReferenceThumb(const char* text) {
  const PaneRect thumb = layout::kLabelledThumb;
  const int32_t w = static_cast<int32_t>(thumb.Width()), h = static_cast<int32_t>(thumb.Height());
  SoftwareCanvas canvas(w, h);
  canvas.SetSkin(TheSkin());
  canvas.Blit(thumb, 0, 0);
  canvas.DrawLabel(PaneRect::FromOrigin(0, 0, static_cast<float>(w), static_cast<float>(h)), text);
  return std::vector<uint32_t>(canvas.Pixels(), canvas.Pixels() + w * h);
}

// Pixels of the labelled thumb whose top-left is (left, top) that differ from
// the thumb reading `text`.
int32_t ThumbTextMismatches(const Page& p, int32_t left, int32_t top, const char* text) {
  const std::vector<uint32_t> expected = ReferenceThumb(text);
  const int32_t w = static_cast<int32_t>(layout::kLabelledThumb.Width());
  const int32_t h = static_cast<int32_t>(layout::kLabelledThumb.Height());
  int32_t count = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) count += p.At(left + x, top + y) != expected[static_cast<size_t>(y) * w + x];
  return count;
}

// Each segment of a page meter as one character, bottom first: g, y, r for a
// lit segment of that colour, '.' where the skin shows, '?' for anything else.
std::string MeterSegments(const Page& p, const PaneRect& meter) {
  return paneltest::MeterSegments(p, TheSkin(), meter, 0x00FF00u, 0xFFFF00u, 0xFF0000u);
}

TEST(PanelBehaviour, OpeningReadsTheHostOnceAndShowsEveryControlWhereItsParameterPutsIt) {
  FakeHost host;
  for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
    host.params[layout::kLevelSliders[i].field] = paneltest::kOpeningLevels[i];
  }
  host.params[kVolumeLeft] = 1.0f;
  host.params[kVolumeRight] = 0.0f;
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    host.params[layout::kSwitches[i].field] = static_cast<float>(paneltest::kOpeningSwitches[i]);
  }
  Page p(&host);
  EXPECT_EQ(host.sent, std::vector<std::string>{"read"});
  paneltest::ExpectOpeningPicture(p, TheSkin(), [&](int32_t left, int32_t top, const char* text) {
    return ThumbTextMismatches(p, left, top, text);
  });
  EXPECT_EQ(p.page.Linked(), false);
}

TEST(PanelBehaviour, PressLandsOnTheSliderUnderItOrOnNothing) {
  FakeHost host;
  host.params[kBass] = 0.25f;
  Page p(&host);
  host.sent.clear();
  p.Press(19, 83);
  EXPECT_FALSE(p.pressResult);  // nothing taken: the face holds no pointer
  p.Move(19, 150);
  p.Release(19, 150);
  EXPECT_FALSE(p.releaseResult);
  EXPECT_TRUE(host.sent.empty());

  // The top-left corner of SlBs: the press jumps the thumb to the top.
  p.Press(20, 83);
  EXPECT_TRUE(p.pressResult);
  p.Release(20, 83);
  EXPECT_TRUE(p.releaseResult);
  EXPECT_EQ(host.sent, std::vector<std::string>{"bass 1"});
  EXPECT_EQ(ThumbTextMismatches(p, 20, ThumbTopAt(panel::Find(widget::kBass).Rect(), 1.0f), "100.0"), 0);
  EXPECT_EQ(BackgroundMismatches(p, Area{20, 103, 45, 101}), 0);  // the track it left
}

TEST(PanelBehaviour, DragSendsEveryMoveThatShiftsTheThumbAndStopsAtTheRelease) {
  FakeHost host;
  host.params[kReverbFeedback] = 0.5f;
  Page p(&host);
  host.sent.clear();
  const int32_t top = static_cast<int32_t>(panel::Find(widget::kReverbFeedback).Rect().top);
  const int32_t y = top + 10;
  // Centres run from 256 to 330, each pixel 1/74 of the range; the press at
  // the thumb's centre (293) is no move.
  p.Press(293, y);
  p.Move(293, y + 5);   // same column: nothing
  p.Move(256 + 74, y);  // the right end
  p.Move(500, y);       // past it: pinned, nothing more
  p.Move(100, y);       // the left end
  p.Release(100, y);
  EXPECT_EQ(host.sent, (std::vector<std::string>{"reverbFeedback 1", "reverbFeedback 0"}));
  EXPECT_EQ(ThumbTextMismatches(p, 234, top, "0.0"), 0);
  EXPECT_EQ(BackgroundMismatches(p, Area{279, top, 74, 20}), 0);
  // The drag is over: moving across the slider changes nothing.
  p.Move(330, y);
  p.Release(330, y);
  EXPECT_EQ(host.sent.size(), 2u);
}

// Mismatches of a 23 x 13 volume thumb at row `thumbTop` of a volume track,
// counting the track around it, which must show the skin.
int32_t VolumeTrackMismatches(const Page& p, int32_t left, int32_t thumbSourceTop, int32_t thumbTop) {
  const int32_t trackTop = 80, trackRows = 121;
  return BackgroundMismatches(p, Area{left, trackTop, 23, thumbTop - trackTop}) +
         Mismatches(p, Area{left, thumbTop, 23, 13}, 501, thumbSourceTop) +
         BackgroundMismatches(p, Area{left, thumbTop + 13, 23, trackTop + trackRows - thumbTop - 13});
}

TEST(PanelBehaviour, VolumeLinkMovesTheOtherVolumeOnlyWhileOn) {
  // SlVL: centres 86..194, so the pointer at y stands for (194 - y) / 108.
  const int32_t y = 162;
  const float dragged = static_cast<float>(static_cast<double>(194 - y) * static_cast<float>(1.0 / 108));
  const int32_t rightThumbAt08 = 102;
  enum class Link { Clicked, FromHost, Shown, Off };
  for (const Link link : {Link::Clicked, Link::FromHost, Link::Shown, Link::Off}) {
    SCOPED_TRACE(static_cast<int>(link));
    const bool linked = link != Link::Off;
    FakeHost host;
    host.params[kVolumeLeft] = 0.5f;
    host.params[kVolumeRight] = 0.8f;
    host.params[kLink] = link == Link::FromHost ? 1.0f : 0.0f;
    Page p(&host);
    if (link == Link::Clicked) {
      p.Click(455, 209);  // BnLk
      EXPECT_EQ(host.params[kLink], 1.0f);
      EXPECT_EQ(Mismatches(p, AreaOf(panel::Find(widget::kLink).Rect()), 501, LookTop(widget::kLink, 1)), 0);
      // Switching the link on does not equalise the volumes.
      EXPECT_EQ(host.params[kVolumeLeft], 0.5f);
      EXPECT_EQ(host.params[kVolumeRight], 0.8f);
    }
    if (link == Link::Shown) p.page.ShowParam(kLink, 1.0f);  // a port event, say
    host.sent.clear();
    p.Press(437, 140);  // on the thumb's centre: no move yet
    EXPECT_TRUE(host.sent.empty());
    p.Move(437, y);
    p.Release(437, y);
    EXPECT_EQ(host.params[kVolumeLeft], dragged);
    EXPECT_EQ(host.params[kVolumeRight], linked ? dragged : 0.8f);
    EXPECT_EQ(host.sent.size(), linked ? 2u : 1u);
    const panel::WidgetPlace& left = panel::Find(widget::kVolumeLeft);
    const panel::WidgetPlace& right = panel::Find(widget::kVolumeRight);
    EXPECT_EQ(VolumeTrackMismatches(p, left.left, left.skinTop, y - 6), 0);
    EXPECT_EQ(VolumeTrackMismatches(p, right.left, right.skinTop, linked ? y - 6 : rightThumbAt08), 0);
  }
}

TEST(PanelBehaviour, SwitchClicksSendOneThenZeroAndShowTheLook) {
  FakeHost host;
  host.params[kBypass] = 0.0f;
  Page p(&host);
  const Area bypass = AreaOf(panel::Find(widget::kBypass).Rect());
  EXPECT_EQ(Mismatches(p, bypass, 501, LookTop(widget::kBypass, 0)), 0);
  host.sent.clear();
  p.Click(167, 45);
  EXPECT_EQ(Mismatches(p, bypass, 501, LookTop(widget::kBypass, 1)), 0);
  p.Click(167, 45);
  EXPECT_EQ(Mismatches(p, bypass, 501, LookTop(widget::kBypass, 0)), 0);
  EXPECT_EQ(host.sent, (std::vector<std::string>{"bypass 1", "bypass 0"}));

  // Each switch drives its own parameter.
  for (int32_t i = 0; i < layout::kSwitchCount; ++i) {
    const layout::Switch& s = layout::kSwitches[i];
    const float before = host.params[s.field];
    host.sent.clear();
    p.Click(static_cast<int32_t>(s.rect.left) + 5, static_cast<int32_t>(s.rect.top) + 5);
    ASSERT_EQ(host.sent.size(), 1u) << i;
    EXPECT_EQ(host.sent[0], std::string(kParamInfo[s.field].name) + (before != 0.0f ? " 0" : " 1"));
    const PanePoint look = s.looks[before != 0.0f ? 0 : 1];
    EXPECT_EQ(Mismatches(p, AreaOf(s.rect), static_cast<int32_t>(look.x), static_cast<int32_t>(look.y)), 0) << i;
  }
}

TEST(PanelBehaviour, RightClickReturnsALabelledSliderToItsDefault) {
  FakeHost host;
  for (const layout::LevelSlider& b : layout::kLevelSliders) host.params[b.field] = 0.8f;
  Page p(&host);
  for (const layout::LevelSlider& b : layout::kLevelSliders) {
    host.sent.clear();
    p.RightClick(static_cast<int32_t>((b.rect.left + b.rect.right) / 2),
                 static_cast<int32_t>((b.rect.top + b.rect.bottom) / 2));
    EXPECT_EQ(host.params[b.field], b.defaultValue) << kParamInfo[b.field].name;
    EXPECT_EQ(host.sent.size(), 1u);
  }
  // EQLo at 0.5: the thumb in the middle of the track, reading 0.0 dB.
  EXPECT_EQ(ThumbTextMismatches(p, 70, 133, "0.0"), 0);
  EXPECT_EQ(ThumbTextMismatches(p, 20, ThumbTopAt(panel::Find(widget::kBass).Rect(), 0.0f), "0.0"), 0);
}

TEST(PanelBehaviour, RightClickOnTheVolumesOrASwitchDoesNothing) {
  FakeHost host;
  host.params[kVolumeLeft] = 0.2f;
  host.params[kVolumeRight] = 0.9f;
  Page p(&host);
  host.sent.clear();
  const std::vector<uint32_t> before(p.canvas->Pixels(), p.canvas->Pixels() + kPageWidth * kPageHeight);
  std::vector<std::pair<int32_t, int32_t>> points = {{437, 140}, {461, 140}};
  for (const layout::Switch& s : layout::kSwitches)
    points.push_back({static_cast<int32_t>(s.rect.left) + 5, static_cast<int32_t>(s.rect.top) + 5});
  for (const auto& point : points) p.RightClick(point.first, point.second);
  EXPECT_TRUE(host.sent.empty());
  const std::vector<uint32_t> after(p.canvas->Pixels(), p.canvas->Pixels() + kPageWidth * kPageHeight);
  EXPECT_TRUE(before == after);
}

TEST(PanelBehaviour, WithoutAHostWidgetsStillMoveAndTheMetersStayDark) {
  Page p(nullptr);
  // The layout's own starting values: sliders in the middle, four groups on.
  for (int32_t i = 0; i < 4; ++i) {
    const layout::Switch& s = layout::kSwitches[i];
    EXPECT_EQ(Mismatches(p, AreaOf(s.rect), 501, static_cast<int32_t>(s.looks[1].y)), 0) << i;
  }
  p.Click(167, 45);
  EXPECT_EQ(Mismatches(p, AreaOf(panel::Find(widget::kBypass).Rect()), 501, LookTop(widget::kBypass, 1)), 0);
  p.Press(40, 150);
  p.Move(40, 0);
  p.Release(40, 0);
  EXPECT_EQ(ThumbTextMismatches(p, 20, 83, "100.0"), 0);
  p.page.Tick();  // no host: level 0
  EXPECT_EQ(MeterSegments(p, layout::kMeterLeftRect), std::string(20, '.'));
  EXPECT_EQ(MeterSegments(p, layout::kMeterRightRect), std::string(20, '.'));
  // Levels fed from outside (a plugin's meter ports) still show.
  p.page.ShowLevels(0.5f, 0.25f);
  EXPECT_EQ(MeterSegments(p, layout::kMeterLeftRect), "gggggggggg..........");
  EXPECT_EQ(MeterSegments(p, layout::kMeterRightRect), "ggggg...............");
}

TEST(PanelBehaviour, MetersRiseFallHoldThePeakAndKeepTheTopSegment) {
  FakeHost host;
  Page p(&host);
  struct Step {
    float level;
    const char* shown;
  };
  const Step sequence[] = {
      {0.5f, "gggggggggg.........."},  // 1..10, all green
      {0.0f, "gg......gg.........."},  // down to the peak mark, then six more
      {0.0f, "........gg.........."}, {0.0f, "........gg.........."},
      {0.0f, "........gg.........."}, {0.0f, "...................."},  // the fifth tick after the peak ends the hold
      {1.0f, "gggggggggggggyyyyrrr"}, {0.0f, "gggggggggggg......rr"},
      {0.0f, "gggggg............rr"}, {0.0f, "..................rr"},
      {0.0f, "..................rr"}, {0.0f, "...................r"},  // the top segment stays as the over-level mark
      {0.0f, "...................r"},
  };
  for (const Step& s : sequence) {
    host.levelLeft = s.level;
    p.page.Tick();
    EXPECT_EQ(MeterSegments(p, layout::kMeterLeftRect), s.shown) << "level " << s.level;
    EXPECT_EQ(MeterSegments(p, layout::kMeterRightRect), std::string(20, '.'));
  }
  EXPECT_EQ(host.levelReads, 13);
  p.RightClick(422, 100);
  EXPECT_EQ(BackgroundMismatches(p, AreaOf(layout::kMeterLeftRect)), 0);

  host.levelLeft = 0.0f;
  host.levelRight = 0.5f;
  p.page.Tick();
  EXPECT_EQ(MeterSegments(p, layout::kMeterRightRect), "gggggggggg..........");
  EXPECT_EQ(MeterSegments(p, layout::kMeterLeftRect), std::string(20, '.'));
  // A full repaint copies the skin over the meters and lights what they showed.
  p.page.Draw();
  EXPECT_EQ(MeterSegments(p, layout::kMeterRightRect), "gggggggggg..........");
  EXPECT_EQ(BackgroundMismatches(p, Area{473, 81, 7, 59}), 0);
}

TEST(PanelBehaviour, AParameterShownFromOutsideMovesItsWidgetAndSendsNothing) {
  FakeHost host;
  Page p(&host);
  host.sent.clear();
  struct Case {
    ParamField field;
    float value;
  } cases[] = {{kBass, 1.0f},   {kEqLow, 0.0f}, {kReverbFeedback, 1.0f}, {kVolumeRight, 0.0f},
               {kBypass, 1.0f}, {kEqOn, 0.0f},  {kReserved16, 0.7f}};
  for (const Case& c : cases) p.page.ShowParam(c.field, c.value);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(ThumbTextMismatches(p, 20, 83, "100.0"), 0);
  EXPECT_EQ(ThumbTextMismatches(p, 70, ThumbTopAt(panel::Find(widget::kEqLow).Rect(), 0.0f), "-10.0"), 0);
  EXPECT_EQ(ThumbTextMismatches(p, 234 + 74, 106, "100.0"), 0);
  EXPECT_EQ(BackgroundMismatches(p, Area{20, 104, 45, 100}), 0);  // nothing left where the bass thumb was
  const panel::WidgetPlace& right = panel::Find(widget::kVolumeRight);
  EXPECT_EQ(VolumeTrackMismatches(p, right.left, right.skinTop, right.top + right.height - 13), 0);
  EXPECT_EQ(Mismatches(p, AreaOf(panel::Find(widget::kBypass).Rect()), 501, LookTop(widget::kBypass, 1)), 0);
  EXPECT_EQ(Mismatches(p, AreaOf(panel::Find(widget::kEqOn).Rect()), 501, LookTop(widget::kEqOn, 0)), 0);
  // And a click then toggles from what is shown.
  p.Click(167, 45);
  EXPECT_EQ(host.sent, std::vector<std::string>{"bypass 0"});
}

TEST(PanelBehaviour, WithoutARootNothingIsDrawnOrSentAndNothingBreaks) {
  FakeHost host;
  PageBehaviour page;
  page.SetHost(&host);
  EXPECT_FALSE(page.HasPanel());
  EXPECT_FALSE(page.MouseDown({30, 100}));
  EXPECT_FALSE(page.MouseUp({30, 100}));
  page.RightClick({30, 100});
  page.ShowParam(kBass, 1.0f);
  page.Tick();
  page.Draw();
  EXPECT_TRUE(host.sent.empty());
  // Built without a canvas, the widgets still work and send.
  ASSERT_TRUE(page.CreatePanel(nullptr));
  EXPECT_TRUE(page.MouseDown({20, 83}));
  page.MouseUp({20, 83});
  EXPECT_EQ(host.sent, std::vector<std::string>{"bass 1"});
  page.DestroyPanel();
  EXPECT_EQ(page.Root(), nullptr);
  EXPECT_EQ(page.Level(0), nullptr);
}

}  // namespace
