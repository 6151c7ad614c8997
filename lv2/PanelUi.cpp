// The plugins' own window: the control panel of the property page, drawn on
// the software canvas and shown in an X11 child window of the host's
// ui:parent. The UI knows the plugin only through its ports (PanelPorts), so
// it needs nothing from the host but the parent window (and uses ui:resize
// when offered to ask for the panel's size). It has its own Xlib connection
// and does all its work in the host's idle calls (ui:idleInterface): read the
// pending X events, turn them into the panel's mouse calls, feed the meters
// every 20 ms and push what was drawn to the window. It never waits on the X
// server or the host, and shares nothing with the audio thread.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "lv2/PanelPorts.h"
#include "lv2/PortLayout.h"
#include "panel/PageBehaviour.h"
#include "panel/PageLayout.h"
#include "panel/SkinImage.h"
#include "panel/SoftwareCanvas.h"

namespace veltrane {
namespace {

constexpr char kStereoUi[] = "urn:veltrane:enhancer:stereo:ui";
constexpr char kMonoUi[] = "urn:veltrane:enhancer:mono:ui";
constexpr int64_t kMeterPeriodNs = 20000000;  // the property page's meter timer

int64_t NowNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Xlib's error handler is one for the whole process, and a host's toolkit
// takes any error for a fault of its own and quits. Every batch of our
// requests therefore runs under our own handler and ends with a round trip,
// so the errors of our connection (a parent not there yet, a window the
// host has destroyed) reach us and no one else.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), previous_(XSetErrorHandler(Catch)) { caught_ = false; }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Whether an error arrived so far (after a round trip).
  bool Failed() {
    XSync(display_, False);
    return caught_;
  }

 private:
  static int Catch(Display*, XErrorEvent*) {
    caught_ = true;
    return 0;
  }
  static bool caught_;
  Display* display_;
  XErrorHandler previous_;
};
bool ErrorTrap::caught_ = false;

int32_t Shift(unsigned long mask) {
  int32_t shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

class PanelWindow {
 public:
  PanelWindow(const PortLayout& layout, LV2UI_Write_Function write, LV2UI_Controller controller)
      : ports_(layout, write, controller),
        page_(layout.Channels()),
        mono_(layout.Channels() == 1),
        width_(static_cast<int32_t>(layout::kPage.Width())),
        height_(static_cast<int32_t>(layout::kPage.Height())) {}

  ~PanelWindow() {
    page_.DestroyPanel();
    if (display_ == nullptr) return;
    {
      ErrorTrap trap(display_);  // the host may have destroyed our window with its parent
      if (window_ != 0) XDestroyWindow(display_, window_);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // ours (the canvas's or converted), not Xlib's to free
      XDestroyImage(image_);
    }
    delete[] converted_;
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

  // Opens the window for `parent`; false when there is no display or no
  // skin. The window is made at once, so the host has its id; it goes into
  // the parent as soon as the X server knows the parent, which may be only
  // after the host's toolkit has flushed its own requests (an idle call
  // later).
  bool Open(Window parent) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    parent_ = parent;
    const int screen = DefaultScreen(display_);
    ErrorTrap trap(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), 0, 0, 0);
    if (window_ == 0 || trap.Failed()) return false;
    XSizeHints hints = {};
    hints.flags = PMinSize | PMaxSize | PBaseSize;
    hints.min_width = hints.max_width = hints.base_width = width_;
    hints.min_height = hints.max_height = hints.base_height = height_;
    XSetWMNormalHints(display_, window_, &hints);
    XStoreName(display_, window_, "Veltrane panel");  // how tools and tests find it
    XSelectInput(display_, window_,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | StructureNotifyMask);
    gc_ = XCreateGC(display_, window_, 0, nullptr);

    auto* canvas = new (std::nothrow) SoftwareCanvas(width_, height_);
    if (canvas == nullptr || !canvas->SetSkin(mono_ ? SkinImage::BuiltinMono() : SkinImage::Builtin())) {
      delete canvas;
      return false;
    }
    ports_.SetPage(&page_);
    page_.SetHost(&ports_);
    if (!page_.CreatePanel(canvas)) return false;  // the page owns the canvas from here
    canvas_ = canvas;
    if (!MakeImage(DefaultVisual(display_, screen), DefaultDepth(display_, screen))) return false;
    page_.ReadFromHost();
    page_.Draw();
    Adopt();
    return true;
  }

  Window Handle() const { return window_; }
  PanelPorts& Ports() { return ports_; }

  // One idle call: events, meters, drawing. 0: keep the window.
  int Idle() {
    ErrorTrap trap(display_);
    if (!adopted_) Adopt();
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Dispatch(event);
    }
    const int64_t now = NowNs();
    if (now - lastTick_ >= kMeterPeriodNs) {
      lastTick_ = now;
      page_.Tick();
    }
    Push();
    return 0;
  }

 private:
  // Into the parent, once the server has it.
  void Adopt() {
    ErrorTrap trap(display_);
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(display_, parent_, &attributes) == 0 || trap.Failed()) return;
    XReparentWindow(display_, window_, parent_, 0, 0);
    XMapRaised(display_, window_);
    if (trap.Failed()) return;
    adopted_ = true;
    exposed_ = true;
  }

  // An XImage over the canvas's pixels when the visual holds them as they
  // are (32-bit 0x00RRGGBB, the usual TrueColor), else over a buffer of ours
  // that Push converts into.
  bool MakeImage(Visual* visual, int depth) {
    image_ = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                          static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, 0);
    if (image_ == nullptr) return false;
    direct_ = image_->bits_per_pixel == 32 && image_->red_mask == 0xFF0000u && image_->green_mask == 0xFF00u &&
              image_->blue_mask == 0xFFu && image_->byte_order == LSBFirst;
    if (direct_) {
      image_->data = reinterpret_cast<char*>(const_cast<uint32_t*>(canvas_->Pixels()));
      return image_->bytes_per_line == width_ * 4;
    }
    converted_ = new (std::nothrow) char[static_cast<size_t>(image_->bytes_per_line) * height_];
    image_->data = converted_;
    return converted_ != nullptr;
  }

  void Dispatch(const XEvent& event) {
    const auto at = [](int x, int y) { return PanePoint{static_cast<float>(x), static_cast<float>(y)}; };
    switch (event.type) {
      case Expose:
        exposed_ = true;
        break;
      case ButtonPress:
        // X holds the pointer for the window from a press to the release, as
        // SetCapture does for the page: a drag outside still ends here.
        if (event.xbutton.button == Button1) page_.MouseDown(at(event.xbutton.x, event.xbutton.y));
        if (event.xbutton.button == Button3) page_.RightClick(at(event.xbutton.x, event.xbutton.y));
        break;
      case MotionNotify:
        page_.MouseMove(at(event.xmotion.x, event.xmotion.y));
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1) page_.MouseUp(at(event.xbutton.x, event.xbutton.y));
        break;
      default:
        break;
    }
  }

  // Puts what changed (everything after an expose) on the window.
  void Push() {
    PaneRect area;
    const bool dirty = canvas_->TakeDirty(&area);
    if (exposed_) area = layout::kPage;
    if (!dirty && !exposed_) return;
    exposed_ = false;
    const int32_t left = static_cast<int32_t>(area.left), top = static_cast<int32_t>(area.top);
    const int32_t w = static_cast<int32_t>(area.Width()), h = static_cast<int32_t>(area.Height());
    if (!direct_) Convert(left, top, w, h);
    XPutImage(display_, window_, gc_, image_, left, top, left, top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }

  void Convert(int32_t left, int32_t top, int32_t w, int32_t h) {
    const int32_t rs = Shift(image_->red_mask), gs = Shift(image_->green_mask), bs = Shift(image_->blue_mask);
    const auto scale = [](uint32_t c, unsigned long mask, int32_t shift) {
      const unsigned long top = mask >> shift;
      return (static_cast<unsigned long>(c) * top / 255u) << shift;
    };
    for (int32_t y = top; y < top + h; ++y) {
      for (int32_t x = left; x < left + w; ++x) {
        const uint32_t c = canvas_->At(x, y);
        XPutPixel(image_, x, y,
                  scale((c >> 16) & 0xFFu, image_->red_mask, rs) | scale((c >> 8) & 0xFFu, image_->green_mask, gs) |
                      scale(c & 0xFFu, image_->blue_mask, bs));
      }
    }
  }

  PanelPorts ports_;
  PageBehaviour page_;
  bool mono_;  // the mono panel: its own skin, without the widener, second volume and lock
  int32_t width_;
  int32_t height_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Window parent_ = 0;
  bool adopted_ = false;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  bool direct_ = false;
  char* converted_ = nullptr;
  SoftwareCanvas* canvas_ = nullptr;  // owned by the page's root once it is built
  bool exposed_ = false;
  int64_t lastTick_ = 0;
};

const void* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

LV2UI_Handle Instantiate(const PortLayout& layout, LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  const void* parent = FindFeature(features, LV2_UI__parent);
  if (parent == nullptr || widget == nullptr) return nullptr;
  auto* window = new (std::nothrow) PanelWindow(layout, write, controller);
  if (window == nullptr) return nullptr;
  if (!window->Open(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)))) {
    delete window;
    return nullptr;
  }
  if (const auto* resize = static_cast<const LV2UI_Resize*>(FindFeature(features, LV2_UI__resize))) {
    resize->ui_resize(resize->handle, static_cast<int>(layout::kPage.Width()),
                      static_cast<int>(layout::kPage.Height()));
  }
  *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(window->Handle()));
  return window;
}

LV2UI_Handle InstantiateStereo(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                               LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  return Instantiate(PortLayout::Stereo(), write, controller, widget, features);
}

LV2UI_Handle InstantiateMono(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                             LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  return Instantiate(PortLayout::Mono(), write, controller, widget, features);
}

void Cleanup(LV2UI_Handle handle) {
  delete static_cast<PanelWindow*>(handle);
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  // Float control values only; other protocols carry nothing the panel shows.
  if (protocol != 0 || size != sizeof(float) || buffer == nullptr) return;
  float value = 0.0f;
  std::memcpy(&value, buffer, sizeof value);
  static_cast<PanelWindow*>(handle)->Ports().PortEvent(port, value);
}

int Idle(LV2UI_Handle handle) {
  return static_cast<PanelWindow*>(handle)->Idle();
}

const LV2UI_Idle_Interface kIdle = {Idle};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  return nullptr;
}

const LV2UI_Descriptor kDescriptors[] = {
    {kStereoUi, InstantiateStereo, Cleanup, PortEvent, ExtensionData},
    {kMonoUi, InstantiateMono, Cleanup, PortEvent, ExtensionData},
};

}  // namespace
}  // namespace veltrane

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index < 2 ? &veltrane::kDescriptors[index] : nullptr;
}
