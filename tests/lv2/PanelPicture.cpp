// veltrane-panel-picture [--mono] [--mask|--meter-mask MASK.pgm] OUT.ppm [SYMBOL=VALUE...]
//   The plugin window's picture as the software canvas draws it, without X:
//   the panel of the stereo (or mono) plugin after the host has reported
//   each control port SYMBOL with VALUE in the port's unit (every other port
//   at its default), written as a binary PPM. The LV2 UI test compares the
//   window a real host shows with it. --mask also writes where the label
//   texts (each labelled thumb's text box) and the meters are, 255 there and
//   0 elsewhere, for comparing with a picture of the page that GDI drew;
//   --meter-mask only the meters, for a window whose meters show real audio.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/ParamUnits.h"
#include "lv2/PanelPorts.h"
#include "lv2/PortLayout.h"
#include "panel/LabelledSlider.h"
#include "panel/PageBehaviour.h"
#include "panel/PageLayout.h"
#include "panel/SkinImage.h"
#include "panel/SoftwareCanvas.h"

using namespace veltrane;

int main(int argc, char** argv) {
  int arg = 1;
  const bool mono = arg < argc && std::strcmp(argv[arg], "--mono") == 0;
  if (mono) ++arg;
  const char* mask = nullptr;
  bool labels = true;
  if (arg + 1 < argc && (std::strcmp(argv[arg], "--mask") == 0 || std::strcmp(argv[arg], "--meter-mask") == 0)) {
    labels = std::strcmp(argv[arg], "--mask") == 0;
    mask = argv[arg + 1];
    arg += 2;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: veltrane-panel-picture [--mono] OUT.ppm [SYMBOL=VALUE...]\n");
    return 2;
  }
  const char* output = argv[arg++];
  const PortLayout& layout = mono ? PortLayout::Mono() : PortLayout::Stereo();
  PanelPorts ports(layout, nullptr, nullptr);
  PageBehaviour page(layout.Channels());
  const int32_t width = static_cast<int32_t>(layout::kPage.Width());
  const int32_t height = static_cast<int32_t>(layout::kPage.Height());
  auto* canvas = new SoftwareCanvas(width, height);
  if (!canvas->SetSkin(mono ? SkinImage::BuiltinMono() : SkinImage::Builtin())) return 1;
  const SoftwareCanvas* pixels = canvas;
  page.SetHost(&ports);
  ports.SetPage(&page);
  page.CreatePanel(canvas);
  page.ReadFromHost();
  page.Draw();
  // As a host does: every control port's value once, in port order.
  for (uint32_t i = 0; i < layout.Count(); ++i) {
    const PortInfo& port = layout.Port(i);
    if (port.role == PortRole::Control) ports.PortEvent(i, kParamUnits[port.field].defaultValue);
    if (port.role == PortRole::Enabled) ports.PortEvent(i, 1.0f);
  }
  for (; arg < argc; ++arg) {
    const std::string setting = argv[arg];
    const size_t equals = setting.find('=');
    const int32_t index = equals == std::string::npos ? -1 : layout.Find(setting.substr(0, equals).c_str());
    if (index < 0) {
      std::fprintf(stderr, "veltrane-panel-picture: no port for %s\n", setting.c_str());
      return 2;
    }
    ports.PortEvent(static_cast<uint32_t>(index), std::strtof(setting.c_str() + equals + 1, nullptr));
  }
  page.Tick();  // the meters as the window's first tick leaves them: no level yet
  FILE* file = std::fopen(output, "wb");
  if (file == nullptr) return 1;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = pixels->At(x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                    static_cast<unsigned char>(c)};
      std::fwrite(rgb, 1, 3, file);
    }
  }
  if (std::fclose(file) != 0) return 1;
  if (mask == nullptr) return 0;

  std::string cover(static_cast<size_t>(width) * height, '\0');
  auto mark = [&](const PaneRect& r) {
    for (int32_t y = static_cast<int32_t>(r.top); y <= static_cast<int32_t>(r.bottom); ++y)
      for (int32_t x = static_cast<int32_t>(r.left); x <= static_cast<int32_t>(r.right); ++x)
        if (x >= 0 && y >= 0 && x < width && y < height) cover[static_cast<size_t>(y) * width + x] = '\xff';
  };
  for (int32_t i = 0; labels && i < layout::kLevelSliderCount; ++i) {
    if (page.Level(i) == nullptr) continue;
    PaneRect box = page.Level(i)->ThumbRect();  // the text sits in it shifted one pixel right and down
    box.left += 1.0f;
    box.top += 1.0f;
    mark(box);
  }
  mark(layout::kMeterLeftRect);
  mark(layout::kMeterRightRect);
  file = std::fopen(mask, "wb");
  if (file == nullptr) return 1;
  std::fprintf(file, "P5\n%d %d\n255\n", width, height);
  std::fwrite(cover.data(), 1, cover.size(), file);
  return std::fclose(file) == 0 ? 0 : 1;
}
