/*
 * Plays key chords and text into an X server, opening a connection for each call and closing it
 * before returning. Names and characters are turned into keycodes through the server's current
 * keyboard mapping, where 0 means that no key has the symbol. Short sleeps after each flush space
 * the events out in time. A chord is sent whole or not at all, whereas text is sent as it is
 * looked up.
 */
#include "support/x_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace velto::test {

bool fake_key_chord(const std::string& display_name, const std::vector<std::string>& modifiers,
                    const std::string& key) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  std::vector<KeyCode> held;
  auto code_of = [display](const std::string& name) -> KeyCode {
    const KeySym sym = XStringToKeysym(name.c_str());
    return sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  };
  const KeyCode tapped = code_of(key);
  bool known = tapped != 0;
  for (const std::string& name : modifiers) {
    const KeyCode code = code_of(name);
    // An unknown modifier is still stored as 0, but it clears `known`, so nothing is pressed and
    // no key can be left held.
    known = known && code != 0;
    held.push_back(code);
  }
  if (known) {
    auto settle = [display] {
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    for (KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
    settle();
    XTestFakeKeyEvent(display, tapped, True, CurrentTime);
    settle();
    XTestFakeKeyEvent(display, tapped, False, CurrentTime);
    settle();
    // Modifiers come up in reverse order: Control then Shift going down means Shift then Control
    // coming up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    settle();
  }
  XCloseDisplay(display);
  return known;
}

bool fake_type(const std::string& display_name, const std::string& text) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
  bool known = shift != 0;
  for (const char c : text) {
    // Printable ASCII keysyms equal their characters.
    const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display, sym);
    // Typing stops at the first character without a key; those before it have already been sent,
    // so false can mean that part of the text arrived.
    if (code == 0 || static_cast<unsigned char>(c) > 0x7e) {
      known = false;
      break;
    }
    // A character that is not on the key's plain level needs Shift.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    // Shift is pressed and released around the single character, so it never carries over to the
    // next one.
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  XCloseDisplay(display);
  return known;
}

}  // namespace velto::test
