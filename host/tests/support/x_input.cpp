/*
 * Sends fake pointer, key and focus requests over one X connection that lives as long as the
 * object. The senders flush at once, because no event loop here would push out buffered requests.
 * Key lookups only translate names or characters into keycodes; the caller then presses them with
 * key(), adding shift() when the result says so. Characters outside ASCII share one borrowed
 * keycode, spare_, which is found on first use and cleared in the destructor.
 */
#include "support/x_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velto::test {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

// A window may go away between the probe's report and our request (a focus on
// an unmapped window is BadMatch): the step's own wait notices, the process must not end.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<XInput> XInput::open(const std::string& name) {
  // Xlib keeps one error handler for the whole process, so this also covers every other X
  // connection in it.
  XSetErrorHandler(&ignore_errors);
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return nullptr;
  XAutoRepeatOff(display);
  XFlush(display);
  return std::unique_ptr<XInput>(new XInput(display));
}

XInput::~XInput() {
  // The mapping belongs to the server and would outlast this connection, so the borrowed key is
  // emptied again; the sync makes sure that was processed before closing.
  if (spare_ != 0) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(x(display_), static_cast<int>(spare_), 1, &none, 1);
    XSync(x(display_), False);
  }
  XCloseDisplay(x(display_));
}

std::pair<int, int> XInput::pointer() const {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(x(display_), DefaultRootWindow(x(display_)), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

void XInput::motion(std::pair<int, int> point) {
  // Screen -1 means the screen the pointer is already on.
  XTestFakeMotionEvent(x(display_), -1, point.first, point.second, CurrentTime);
  XFlush(x(display_));
}

void XInput::button(unsigned button, bool down) {
  XTestFakeButtonEvent(x(display_), button, down ? True : False, CurrentTime);
  XFlush(x(display_));
}

void XInput::key(unsigned code, bool down) {
  XTestFakeKeyEvent(x(display_), code, down ? True : False, CurrentTime);
  XFlush(x(display_));
}

void XInput::focus(unsigned long window) {
  XSetInputFocus(x(display_), window, RevertToParent, CurrentTime);
  XFlush(x(display_));
}

unsigned long XInput::focused() const {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(x(display_), &window, &revert);
  return window;
}

void XInput::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x(display_), "WM_PROTOCOLS", False);
  // Format 32 makes the server treat the data as the longs of data.l: the protocol atom first,
  // then the timestamp.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(display_), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window.
  XSendEvent(x(display_), window, False, NoEventMask, &event);
  XFlush(x(display_));
}

std::optional<XInput::Key> XInput::key_named(const std::string& name) const {
  const KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(x(display_), sym);
  if (code == 0) return std::nullopt;
  return Key{code, false};
}

std::optional<XInput::Key> XInput::key_for(char c) const {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7e) return std::nullopt;
  // Printable ASCII keysyms equal their characters.
  const KeySym sym = byte;
  const KeyCode code = XKeysymToKeycode(x(display_), sym);
  if (code == 0) return std::nullopt;
  // The key needs Shift when its plain level holds another symbol. On a US layout 'A' shares a key
  // whose plain level is 'a', so it is shifted, while 'a' is not.
  return Key{code, XkbKeycodeToKeysym(x(display_), code, 0, 0) != sym};
}

// A Key returned for a non-ASCII character is good only until the next such call, which maps the
// same keycode to another character.
std::optional<XInput::Key> XInput::key_for_character(char32_t c) {
  if (c < 0x80) return key_for(static_cast<char>(c));
  Display* display = x(display_);
  if (spare_ == 0) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) return std::nullopt;
    for (int code = max; code >= min && spare_ == 0; code--) {
      bool empty = true;
      // The map holds `per` symbols for each keycode, starting at min; a key is free only if all
      // of them are NoSymbol.
      for (int i = 0; i < per; i++) empty = empty && map[(code - min) * per + i] == NoSymbol;
      if (empty) spare_ = static_cast<unsigned>(code);
    }
    XFree(map);
    if (spare_ == 0) return std::nullopt;
  }
  // Unicode keysyms: the code point with 0x01000000 added, on both levels.
  KeySym syms[2] = {static_cast<KeySym>(0x01000000 | c), static_cast<KeySym>(0x01000000 | c)};
  // For example U+00E9 becomes 0x010000E9. Filling both levels gives the same character whether or
  // not Shift is down, so the key is reported as unshifted.
  XChangeKeyboardMapping(display, static_cast<int>(spare_), 2, syms, 1);
  // The server must have the new mapping before the caller presses the key.
  XSync(display, False);
  return Key{spare_, false};
}

unsigned XInput::shift() const { return XKeysymToKeycode(x(display_), XStringToKeysym("Shift_L")); }

}  // namespace velto::test
