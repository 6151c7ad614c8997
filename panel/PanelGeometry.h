#pragma once
// PanelGeometry: the one table of the panel's nineteen widgets -- where each
// stands on the page, which rectangle of the skin it shows, and the values it
// starts with and returns to. The page builds its widgets from it (PageLayout
// binds each to its parameter), the skin generator (resources/make-skin)
// reads its rows to paint the skin the page blits from, and the tests look
// widgets up in it by their four-character id. Moving a widget is one edit
// here: make-skin then draws the skin around it (its frames, gaps and rules
// are derived from these rows), the skin test says when skin.bmp has not been
// redrawn, and the picture test when docs/panel.png wants scripts/screenshot
// again. Portable: no platform header, so the core tests of the skin read it
// too.
#include <cstdint>

#include "panel/PaneGeometry.h"
#include "panel/WidgetId.h"

namespace veltrane {
namespace panel {

enum class WidgetKind : int32_t {
  kLabelledSlider,  // a track with a labelled thumb that prints its value
  kVolumeSlider,    // a track with a plain thumb
  kSwitch,          // two looks, off and on, the on look right below the off one
  kMeter,           // LED segments drawn over the page; no skin image
};

struct WidgetPlace {
  char id[5];
  WidgetKind kind;
  // The page rectangle: left, top, width, height.
  int32_t left, top, width, height;
  // The skin image it shows: a slider's thumb, a switch's off look (the on
  // look follows one look height below); -1 for a meter.
  int32_t skinLeft, skinTop, skinWidth, skinHeight;
  // The value it is created with (the page shows it until the host's values
  // arrive), and the one a right-click returns it to (-1: a right-click
  // does nothing).
  float initial;
  float reset;

  constexpr uint32_t Id() const { return FourCC(id); }
  constexpr PaneRect Rect() const {
    return PaneRect::FromOrigin(static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                                static_cast<float>(height));
  }
  constexpr PaneRect Source() const {
    return PaneRect::FromOrigin(static_cast<float>(skinLeft), static_cast<float>(skinTop),
                                static_cast<float>(skinWidth), static_cast<float>(skinHeight));
  }
  constexpr PanePoint Look(int32_t state) const {
    return PanePoint{static_cast<float>(skinLeft), static_cast<float>(skinTop + state * skinHeight)};
  }
};

// resources/make-skin reads the rows between the two marker lines, one
// widget a line in exactly this form, so the table stays unformatted.
// clang-format off
// ---- widgets begin
constexpr WidgetPlace kWidgets[] = {
    // id    kind                             left  top  width height  skin: left top width height  initial reset
    {"SlBs", WidgetKind::kLabelledSlider,       20,  83,   45,  121,        501, 210,  45,  20,      0.5f, 0.0f},
    {"EQLo", WidgetKind::kLabelledSlider,       70,  83,   45,  121,        501, 210,  45,  20,      0.5f, 0.5f},
    {"EQHi", WidgetKind::kLabelledSlider,      120,  83,   45,  121,        501, 210,  45,  20,      0.5f, 0.5f},
    {"SlEx", WidgetKind::kLabelledSlider,      170,  83,   45,  121,        501, 210,  45,  20,      0.5f, 0.0f},
    {"RvFB", WidgetKind::kLabelledSlider,      234, 106,  119,   20,        501, 210,  45,  20,      0.5f, 0.0f},
    {"RvDf", WidgetKind::kLabelledSlider,      234,  77,  119,   20,        501, 210,  45,  20,      0.5f, 0.0f},
    {"RvMx", WidgetKind::kLabelledSlider,      234, 135,  119,   20,        501, 210,  45,  20,      0.5f, 0.0f},
    {"SlQs", WidgetKind::kLabelledSlider,      234, 186,  119,   20,        501, 210,  45,  20,      0.5f, 0.0f},
    {"Limt", WidgetKind::kLabelledSlider,      362,  83,   45,  121,        501, 210,  45,  20,      0.5f, 0.0f},
    {"SlVL", WidgetKind::kVolumeSlider,        426,  80,   23,  121,        501, 182,  23,  13,      0.5f, -1.0f},
    {"SlVR", WidgetKind::kVolumeSlider,        450,  80,   23,  121,        501, 196,  23,  13,      0.5f, -1.0f},
    {"BnEQ", WidgetKind::kSwitch,               75,  68,   79,   13,        501,   0,  79,  13,      1.0f, -1.0f},
    {"BnRv", WidgetKind::kSwitch,              268,  64,   52,   13,        501,  26,  52,  13,      1.0f, -1.0f},
    {"BnSt", WidgetKind::kSwitch,              268, 173,   52,   13,        501,  52,  52,  13,      1.0f, -1.0f},
    {"BnVm", WidgetKind::kSwitch,              365,  64,   39,   13,        501,  78,  39,  13,      1.0f, -1.0f},
    {"BnBy", WidgetKind::kSwitch,              137,  39,   61,   13,        501, 104,  61,  13,      0.0f, -1.0f},
    {"BnLk", WidgetKind::kSwitch,              429, 203,   53,   13,        501, 130,  53,  13,      0.0f, -1.0f},
    {"VUL1", WidgetKind::kMeter,               419,  81,    7,  119,         -1,  -1,  -1,  -1,      0.0f, -1.0f},
    {"VUR2", WidgetKind::kMeter,               473,  81,    7,  119,         -1,  -1,  -1,  -1,      0.0f, -1.0f},
};
// ---- widgets end
// clang-format on
constexpr int32_t kWidgetCount = static_cast<int32_t>(sizeof(kWidgets) / sizeof(kWidgets[0]));
static_assert(kWidgetCount == 19, "the panel has nineteen widgets");

// The widget with a four-character id; a missing one does not compile where
// it is looked up at compile time.
constexpr const WidgetPlace& Find(uint32_t id) {
  for (const WidgetPlace& place : kWidgets) {
    if (place.Id() == id) return place;
  }
  throw "no widget with this id";
}

}  // namespace panel
}  // namespace veltrane
