// What an X server repaints: the rectangles of its screen that drawing
// changed, as the DAMAGE extension reports them. Kept apart from the tests so
// the X headers' macros never meet the test framework's.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velto::test {

class ScreenDamage {
 public:
  struct Rect {
    int x, y, width, height;
  };

  // Nullptr when the display cannot be opened or has no DAMAGE extension.
  // Watching starts here; the report of the whole screen a new watch begins with is left out.
  static std::unique_ptr<ScreenDamage> watch(const std::string& display);
  ~ScreenDamage();
  ScreenDamage(const ScreenDamage&) = delete;
  ScreenDamage& operator=(const ScreenDamage&) = delete;

  // Every rectangle repainted since the last call (or since watching began).
  std::vector<Rect> take();

 private:
  ScreenDamage(void* display, unsigned long damage, int event_base)
      : display_(display), damage_(damage), event_base_(event_base) {}
  void* display_;
  unsigned long damage_;
  int event_base_;
};

}  // namespace velto::test
