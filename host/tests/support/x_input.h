// Synthetic input on an X server through XTest, kept apart so the X headers'
// macros never meet the test framework's. Nothing here waits for the page:
// page_input.h does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velto::test {

class XInput {
 public:
  struct Key {
    unsigned code;  // X keycode
    bool shifted;   // the character is not on the key's plain level
  };

  // Nullptr when the display cannot be opened. Key repeat is turned off on
  // that server: a key held while the page is slow must not type twice.
  static std::unique_ptr<XInput> open(const std::string& display);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  std::pair<int, int> pointer() const;
  void motion(std::pair<int, int> point);
  void button(unsigned button, bool down);
  void key(unsigned code, bool down);
  // Gives an X window the keyboard (there is no window manager to do it).
  void focus(unsigned long window);
  // The window that has the X keyboard focus now.
  unsigned long focused() const;
  // Asks a window to close as a window manager does (WM_DELETE_WINDOW).
  void request_close(unsigned long window);

  // A key by its X name ("Return", "Control_L", "z"), or a printable ASCII character.
  std::optional<Key> key_named(const std::string& name) const;
  std::optional<Key> key_for(char c) const;
  // Any other character: a key with no symbols of its own is mapped to it
  // (and left mapped until the next such character or the end).
  std::optional<Key> key_for_character(char32_t c);
  unsigned shift() const;

 private:
  explicit XInput(void* display) : display_(display) {}
  void* display_;
  unsigned spare_ = 0;
};

}  // namespace velto::test
