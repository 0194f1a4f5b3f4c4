// What the X server shows: pixels of its whole screen, native views
// included (a page's own snapshot leaves them out).
#pragma once

#include <optional>
#include <string>

namespace velto::test {

// How many screen pixels have exactly this colour; nothing when the display cannot be read.
std::optional<long> count_screen_colour(const std::string& display, int red, int green, int blue);

}  // namespace velto::test
