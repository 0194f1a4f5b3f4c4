#include "support/x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace velto::test {

bool fake_hover(const std::string& display_name, std::pair<int, int> point) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, point.first, point.second, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

bool fake_drag(const std::string& display_name, const std::vector<std::pair<int, int>>& points) {
  if (points.empty()) return false;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  auto settle = [display] {
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  XTestFakeMotionEvent(display, -1, points.front().first, points.front().second, CurrentTime);
  settle();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  settle();
  for (std::size_t i = 1; i < points.size(); i++) {
    XTestFakeMotionEvent(display, -1, points[i].first, points[i].second, CurrentTime);
    settle();
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  settle();
  XCloseDisplay(display);
  return true;
}

bool fake_button(const std::string& display_name, std::pair<int, int> point, bool down) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, point.first, point.second, CurrentTime);
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

bool fake_scroll(const std::string& display_name, std::pair<int, int> point, int clicks) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, point.first, point.second, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const unsigned int button = clicks < 0 ? 4 : 5;
  for (int i = 0; i < (clicks < 0 ? -clicks : clicks); i++) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    // Within the wheel's 350 ms batch, so the notches add up.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  XCloseDisplay(display);
  return true;
}

}  // namespace velto::test
