// The GDI canvas: what the widgets paint into a real window through it, and
// that it paints exactly what the software canvas paints, image for image and
// state for state, but for the label text, which GDI draws from the system's
// Arial and the software canvas from its own font; there only where the text
// stands is compared. (The widgets' and the page's behaviour are tested
// natively, on the software canvas.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "panel/GdiCanvas.h"
#include "panel/LabelledSlider.h"
#include "panel/LedMeter.h"
#include "panel/PageBehaviour.h"
#include "panel/PageLayout.h"
#include "panel/Pane.h"
#include "panel/SkinImage.h"
#include "panel/Slider.h"
#include "panel/SoftwareCanvas.h"
#include "panel/StateButton.h"
#include "panel/WidgetId.h"
#include "win/PanelTestSupport.h"

using namespace veltrane;
using paneltest::SkinColour;
using paneltest::WindowPixels;

namespace {

constexpr PaneRect kPage = PaneRect::FromOrigin(0, 0, 499, 233);
constexpr PaneRect kLabelledThumb = PaneRect::FromOrigin(501, 210, 45, 20);
constexpr PaneRect kVolumeThumb = PaneRect::FromOrigin(501, 182, 23, 13);
constexpr PanePoint kSwitchLooks[2] = {{501, 104}, {501, 117}};

std::vector<int32_t> ShownSegments(const LedMeter& meter) {
  std::vector<int32_t> shown;
  for (int32_t i = 1; i <= meter.SegmentCount(); ++i)
    if (meter.IsShown(i)) shown.push_back(i);
  return shown;
}

// ---- painting into a real window -------------------------------------------

// A root pane over a 499 x 233 window with the test skin attached.
class PanelPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.Handle(), nullptr) << "no window: is DISPLAY set?";
    skinPath_ = paneltest::WriteTestSkin(L"veltrane-widget-skin.bmp");
    ASSERT_FALSE(skinPath_.empty());
    auto* canvas = new GdiCanvas;
    canvas->LoadSkinFile(skinPath_.c_str());
    ASSERT_TRUE(canvas->Attach(window_.Handle(), 111));
    canvas->CreateFont();
    root_ = std::make_unique<Pane>(widget::kRoot, kPage, kPage, nullptr);
    root_->SetCanvas(canvas);
  }
  void TearDown() override {
    root_.reset();
    if (!skinPath_.empty()) DeleteFileW(skinPath_.c_str());
  }

  // Pixels of `area` (page coordinates) that differ from the skin at
  // `source` + the same offset.
  static int32_t Mismatches(const WindowPixels& pixels, const PaneRect& area, float sourceLeft, float sourceTop) {
    int32_t count = 0;
    for (int32_t y = static_cast<int32_t>(area.top); y <= static_cast<int32_t>(area.bottom); ++y) {
      for (int32_t x = static_cast<int32_t>(area.left); x <= static_cast<int32_t>(area.right); ++x) {
        const int32_t sx = static_cast<int32_t>(sourceLeft) + x - static_cast<int32_t>(area.left);
        const int32_t sy = static_cast<int32_t>(sourceTop) + y - static_cast<int32_t>(area.top);
        if (pixels.At(x, y) != SkinColour(sx, sy)) ++count;
      }
    }
    return count;
  }
  static int32_t BackgroundMismatches(const WindowPixels& pixels, const PaneRect& area) {
    return Mismatches(pixels, area, area.left, area.top);
  }

  paneltest::TestWindow window_{499, 233};
  std::wstring skinPath_;
  std::unique_ptr<Pane> root_;
};

TEST_F(PanelPaint, AttachNeedsAWindowAndASkin) {
  GdiCanvas noWindow;
  EXPECT_FALSE(noWindow.Attach(nullptr, 111));
  // The skin comes from the module that owns the window. This program links
  // the DLL's resources, so the window here belongs to a system module that
  // has no bitmap 111; no skin file is named either.
  const HWND foreign = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       GetModuleHandleW(L"kernel32.dll"), nullptr);
  ASSERT_NE(foreign, nullptr);
  ASSERT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(foreign, GWLP_HINSTANCE)), GetModuleHandleW(L"kernel32.dll"));
  GdiCanvas noSkin;
  EXPECT_FALSE(noSkin.Attach(foreign, 111));
  EXPECT_FALSE(noSkin.IsReady());
  noSkin.Blit(kPage, 0, 0);  // skipped, not a crash
  DestroyWindow(foreign);
}

TEST_F(PanelPaint, RootDrawCopiesTheBackgroundOneToOne) {
  root_->Draw();
  const WindowPixels pixels(window_.Handle());
  ASSERT_EQ(pixels.Width(), 499);
  ASSERT_EQ(pixels.Height(), 233);
  EXPECT_EQ(BackgroundMismatches(pixels, kPage), 0);
}

TEST_F(PanelPaint, SwitchShowsItsLookAndARefreshedThumbLeavesAClearTrack) {
  const PaneRect buttonRect = PaneRect::FromOrigin(137, 39, 61, 13);
  auto* button = new StateButton(widget::kBypass, buttonRect, root_.get(), 0.0f, 2, false, kSwitchLooks);
  const PaneRect track = PaneRect::FromOrigin(20, 83, 45, 121);
  auto* slider = new Slider(widget::kBass, track, kLabelledThumb, root_.get(), 0.0f, 0, 1);
  root_->Draw();
  {
    const WindowPixels pixels(window_.Handle());
    EXPECT_EQ(Mismatches(pixels, buttonRect, 501, 104), 0);
    EXPECT_EQ(Mismatches(pixels, PaneRect{183, 20, 202, 64}, 501, 210), 0);  // thumb at value 0
    EXPECT_EQ(BackgroundMismatches(pixels, PaneRect{83, 20, 182, 64}), 0);
    EXPECT_EQ(BackgroundMismatches(pixels, PaneRect{203, 20, 203, 64}), 0);
  }
  root_->MouseDown({150, 45});
  root_->MouseUp({150, 45});
  slider->Drag({40, 0});  // pinned at the top: value 1
  slider->Refresh();
  {
    const WindowPixels pixels(window_.Handle());
    EXPECT_EQ(Mismatches(pixels, buttonRect, 501, 117), 0);
    EXPECT_EQ(Mismatches(pixels, PaneRect{83, 20, 102, 64}, 501, 210), 0);
    EXPECT_EQ(BackgroundMismatches(pixels, PaneRect{103, 20, 203, 64}), 0);
  }
  EXPECT_EQ(button->State(), 1);
}

TEST_F(PanelPaint, LabelIsWhiteTextOnTheThumbAndNowhereElse) {
  const PaneRect track = PaneRect::FromOrigin(20, 83, 45, 121);
  auto* slider = new LabelledSlider(widget::kEqLow, track, kLabelledThumb, root_.get(), 0.5f, 0, 1, 0.5f);
  slider->SetText("-10.0");
  root_->Draw();
  const WindowPixels pixels(window_.Handle());
  const PaneRect thumb = slider->ThumbRect();
  const int32_t thumbLeft = static_cast<int32_t>(thumb.left);
  const int32_t thumbTop = static_cast<int32_t>(thumb.top);
  const std::vector<COLORREF> expected =
      paneltest::ReferenceLabel(45, 20, "-10.0", [](int32_t x, int32_t y) { return SkinColour(501 + x, 210 + y); });
  int32_t whiteOnThumb = 0, whiteElsewhere = 0, thumbMismatches = 0;
  for (int32_t y = 0; y < pixels.Height(); ++y) {
    for (int32_t x = 0; x < pixels.Width(); ++x) {
      const bool onThumb = slider->Contains({float(x), float(y)}) && y >= thumb.top && y <= thumb.bottom;
      const COLORREF c = pixels.At(x, y);
      if (c == RGB(255, 255, 255)) ++(onThumb ? whiteOnThumb : whiteElsewhere);
      if (onThumb && c != expected[static_cast<size_t>(y - thumbTop) * 45 + (x - thumbLeft)]) {
        ++thumbMismatches;
      }
    }
  }
  EXPECT_GT(whiteOnThumb, 10);
  EXPECT_EQ(whiteElsewhere, 0);
  // Transparent text in the right place: the thumb is the thumb image with
  // exactly the glyphs (and their smoothed edges) of an independent drawing.
  EXPECT_EQ(thumbMismatches, 0);
}

TEST_F(PanelPaint, MeterPaintsOnlyWhatChangesAndRepaintsWhatItShows) {
  const PaneRect meterRect = PaneRect::FromOrigin(419, 81, 7, 119);
  auto* meter = new LedMeter(widget::kMeterLeft, meterRect, root_.get());
  root_->Draw();
  auto segmentIs = [&](const WindowPixels& pixels, int32_t i, COLORREF colour) {
    const PaneRect r = meter->SegmentRect(i);
    for (int32_t y = int32_t(r.top); y <= int32_t(r.bottom); ++y)
      for (int32_t x = int32_t(r.left); x <= int32_t(r.right); ++x)
        if (pixels.At(x, y) != colour) return false;
    return true;
  };
  auto segmentIsSkin = [&](const WindowPixels& pixels, int32_t i) {
    return BackgroundMismatches(pixels, meter->SegmentRect(i)) == 0;
  };
  const COLORREF green = RGB(0, 255, 0), yellow = RGB(255, 255, 0), red = RGB(255, 0, 0);

  meter->SetValue(0.5f);
  {
    const WindowPixels pixels(window_.Handle());
    for (int32_t i = 1; i <= 10; ++i) EXPECT_TRUE(segmentIs(pixels, i, green)) << i;
    for (int32_t i = 11; i <= 20; ++i) EXPECT_TRUE(segmentIsSkin(pixels, i)) << i;
  }
  meter->SetValue(0.0f);
  {
    const WindowPixels pixels(window_.Handle());
    for (int32_t i : {1, 2, 10}) EXPECT_TRUE(segmentIs(pixels, i, green)) << i;
    for (int32_t i = 3; i <= 8; ++i) EXPECT_TRUE(segmentIsSkin(pixels, i)) << i;
    // The erase reaches from the gap above segment 8, which is segment 9's lowest row.
    const PaneRect nine = meter->SegmentRect(9);
    EXPECT_EQ(pixels.At(420, int32_t(nine.top)), green);
    EXPECT_EQ(pixels.At(420, int32_t(nine.bottom)), SkinColour(420, int32_t(nine.bottom)));
  }
  meter->SetValue(1.0f);
  {
    const WindowPixels pixels(window_.Handle());
    for (int32_t i = 14; i <= 17; ++i) EXPECT_TRUE(segmentIs(pixels, i, yellow)) << i;
    for (int32_t i = 18; i <= 20; ++i) EXPECT_TRUE(segmentIs(pixels, i, red)) << i;
  }
  // A full repaint copies the unlit skin over the meter; the meter lights
  // what it shows again.
  for (int32_t i = 0; i < 8; ++i) meter->SetValue(0.0f);
  ASSERT_EQ(ShownSegments(*meter), std::vector<int32_t>{20});
  root_->Draw();
  {
    const WindowPixels pixels(window_.Handle());
    EXPECT_TRUE(segmentIs(pixels, 20, red));
    for (int32_t i = 1; i <= 19; ++i) EXPECT_TRUE(segmentIsSkin(pixels, i)) << i;
  }
  root_->RightClick({420, 100});
  {
    const WindowPixels pixels(window_.Handle());
    EXPECT_EQ(BackgroundMismatches(pixels, meterRect), 0);
  }
}

TEST_F(PanelPaint, LoadSkinFileSwapsTheSkinAndRepaints) {
  root_->Draw();
  // A 580 x 233 skin whose every pixel is palette entry 7.
  std::wstring flat = paneltest::WriteTestSkin(L"veltrane-flat-skin.bmp", 7);
  ASSERT_FALSE(flat.empty());
  root_->LoadSkinFile(flat.c_str());
  const WindowPixels pixels(window_.Handle());
  EXPECT_EQ(pixels.At(0, 0), paneltest::PaletteColour(7));
  EXPECT_EQ(pixels.At(498, 232), paneltest::PaletteColour(7));
  DeleteFileW(flat.c_str());
}

// ---- the GDI canvas against the software canvas -----------------------------

uint32_t Rgb(COLORREF c) {
  return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// The whole panel twice, without a host: once on a GDI canvas in a real
// window with the skin linked into this program, once on a software canvas
// with the same skin from the same file. Every step is done to both.
class BothCanvases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.Handle(), nullptr) << "no window: is DISPLAY set?";
    auto* gdi = new GdiCanvas;
    ASSERT_TRUE(gdi->Attach(window_.Handle(), layout::kSkinBitmapId));
    gdi->CreateFont();
    soft_ = new SoftwareCanvas(499, 233);
    ASSERT_TRUE(soft_->SetSkin(SkinImage::Builtin()));
    ASSERT_TRUE(onGdi_.CreatePanel(gdi));
    ASSERT_TRUE(onSoft_.CreatePanel(soft_));
  }
  template <typename Step>
  void Both(Step step) {
    step(onGdi_);
    step(onSoft_);
  }

  // Compares the two pictures: outside the labelled thumbs pixel for pixel;
  // on each thumb, the pixels that are not text must be the thumb image on
  // both, and the text must stand in the same place, its extent on each
  // side within `slack` pixels. Failures name the state.
  void Compare(const char* state, int32_t slack = 1) {
    SCOPED_TRACE(state);
    const WindowPixels gdi(window_.Handle());
    std::vector<bool> label(499 * 233, false);
    for (int32_t i = 0; i < layout::kLevelSliderCount; ++i) {
      const PaneRect t = onSoft_.Level(i)->ThumbRect();
      const PaneRect g = onGdi_.Level(i)->ThumbRect();
      ASSERT_EQ(t.left, g.left);
      ASSERT_EQ(t.top, g.top);
      struct Extent {
        int32_t left = 1000, top = 1000, right = -1, bottom = -1;
        void Add(int32_t x, int32_t y) {
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
      } gdiText, softText;
      for (int32_t y = int32_t(t.top); y <= int32_t(t.bottom); ++y) {
        for (int32_t x = int32_t(t.left); x <= int32_t(t.right); ++x) {
          label[y * 499 + x] = true;
          const uint32_t plain = soft_->Skin().At(501 + x - int32_t(t.left), 210 + y - int32_t(t.top));
          if (Rgb(gdi.At(x, y)) != plain) gdiText.Add(x, y);
          if (soft_->At(x, y) != plain) softText.Add(x, y);
        }
      }
      // Text on one canvas needs text on the other (before the first read
      // there is none on either).
      ASSERT_EQ(gdiText.right >= 0, softText.right >= 0) << "text on one thumb only: " << i;
      ++labelsCompared_;
      if (gdiText.right < 0) continue;
      ++textsCompared_;
      for (int32_t d : {gdiText.left - softText.left, gdiText.right - softText.right, gdiText.top - softText.top,
                        gdiText.bottom - softText.bottom})
        largestShift_ = std::max(largestShift_, d < 0 ? -d : d);
      EXPECT_NEAR(gdiText.left, softText.left, slack) << i;
      EXPECT_NEAR(gdiText.right, softText.right, slack) << i;
      EXPECT_NEAR(gdiText.top, softText.top, slack + 1) << i;  // the fonts' line heights differ by a row
      EXPECT_NEAR(gdiText.bottom, softText.bottom, slack) << i;
    }
    int32_t differ = 0;
    for (int32_t y = 0; y < 233; ++y)
      for (int32_t x = 0; x < 499; ++x) differ += !label[y * 499 + x] && Rgb(gdi.At(x, y)) != soft_->At(x, y);
    EXPECT_EQ(differ, 0);
    ++statesCompared_;
  }

  paneltest::TestWindow window_{499, 233};
  SoftwareCanvas* soft_ = nullptr;  // owned by onSoft_'s root
  PageBehaviour onGdi_;
  PageBehaviour onSoft_;
  int32_t statesCompared_ = 0;
  int32_t labelsCompared_ = 0;
  int32_t textsCompared_ = 0;
  int32_t largestShift_ = 0;  // how far apart the two texts' edges were, at most
};

TEST_F(BothCanvases, DrawTheSamePixelsForEveryImageAndState) {
  Compare("as built");

  // Every switch in its other look, every slider at either end and between.
  const float values[] = {0.0f, 1.0f, 0.37f, 0.5f};
  for (float v : values) {
    ParamBlock params = ParamBlock::Defaults();
    for (const layout::LevelSlider& b : layout::kLevelSliders) params[b.field] = v;
    params[kVolumeLeft] = v;
    params[kVolumeRight] = 1.0f - v;
    for (int32_t i = 0; i < layout::kSwitchCount; ++i) params[layout::kSwitches[i].field] = (i + (v > 0.4f)) % 2;
    Both([&](PageBehaviour& p) {
      p.ShowParams(params);
      p.Draw();
    });
    char state[32];
    snprintf(state, sizeof state, "values %.2f", static_cast<double>(v));
    Compare(state);
  }

  // A held switch (the pressed look), then released; a thumb dragged, its
  // track restored behind it.
  Both([](PageBehaviour& p) { p.MouseDown({150, 45}); });
  Compare("bypass held");
  Both([](PageBehaviour& p) { p.MouseUp({150, 45}); });
  Compare("bypass released");
  Both([](PageBehaviour& p) {
    p.MouseDown({300, 115});
    p.MouseMove({250, 115});
    p.MouseUp({250, 115});
  });
  Compare("feedback dragged");
  Both([](PageBehaviour& p) { p.RightClick({92, 150}); });
  Compare("eqLow reset");

  // The meters: rising into yellow and red, falling with the peak held, the
  // top segment kept, then cleared.
  const float levels[] = {0.5f, 1.0f, 0.0f, 0.0f, 0.7f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (float level : levels) {
    Both([&](PageBehaviour& p) { p.ShowLevels(level, 1.0f - level); });
    Compare("meters");
  }
  Both([](PageBehaviour& p) { p.RightClick({422, 100}); });
  Compare("meter reset");
  Both([](PageBehaviour& p) { p.Draw(); });
  Compare("full repaint");
  EXPECT_EQ(statesCompared_, 22);
  EXPECT_EQ(labelsCompared_, 22 * layout::kLevelSliderCount);
  EXPECT_EQ(textsCompared_, 21 * layout::kLevelSliderCount);  // all but the first state have text
  printf("%d states, %d labels with text; text edges at most %d px apart\n", statesCompared_, textsCompared_,
         largestShift_);
}

}  // namespace
