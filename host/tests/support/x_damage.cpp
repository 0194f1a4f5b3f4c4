/*
 * Collects the areas of the screen that an X server reports as redrawn. watch() opens a connection
 * of its own, subscribes to the root window and drains the opening report through take(). Each
 * later take() syncs and empties the event queue, so a report is handed out once.
 */
#include "support/x_damage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace velto::test {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

}  // namespace

std::unique_ptr<ScreenDamage> ScreenDamage::watch(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // Raw rectangles keep coming without the damage having to be subtracted after each report.
  const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  std::unique_ptr<ScreenDamage> watching(new ScreenDamage(display, damage, event_base));
  watching->take();
  return watching;
}

ScreenDamage::~ScreenDamage() {
  XDamageDestroy(x(display_), damage_);
  XCloseDisplay(x(display_));
}

std::vector<ScreenDamage::Rect> ScreenDamage::take() {
  // A round trip: everything drawn before it has been reported.
  XSync(x(display_), False);
  std::vector<Rect> rects;
  while (XPending(x(display_)) > 0) {
    XEvent event;
    XNextEvent(x(display_), &event);
    // The server assigns extension event numbers at run time, so the type is compared relative to
    // the base.
    if (event.type != event_base_ + XDamageNotify) continue;
    const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
    rects.push_back({notify->area.x, notify->area.y, notify->area.width, notify->area.height});
  }
  return rects;
}

}  // namespace velto::test
