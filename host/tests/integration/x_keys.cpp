// A key chord on the X server through XTest, apart from the test framework
// so that the X headers' macros never meet it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>

namespace velto::test {

bool fake_control_key(const std::string& display_name, char key) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode letter = XKeysymToKeycode(display, static_cast<KeySym>(key));
  auto settle = [display] {
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  settle();
  XTestFakeKeyEvent(display, letter, True, CurrentTime);
  settle();
  XTestFakeKeyEvent(display, letter, False, CurrentTime);
  settle();
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  settle();
  XCloseDisplay(display);
  return control != 0 && letter != 0;
}

}  // namespace velto::test
