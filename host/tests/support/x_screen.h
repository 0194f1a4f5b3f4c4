// What the X server shows: pixels of its whole screen, native views
// included (a page's own snapshot leaves them out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::test {

// How many screen pixels have exactly this colour; nothing when the display cannot be read.
std::optional<long> count_screen_colour(const std::string& display, int red, int green, int blue);

// The screen's pixels in a rectangle, row by row as 0xRRGGBB; nothing when it cannot be read.
std::optional<std::vector<std::uint32_t>> screen_pixels(const std::string& display, int x, int y, int width,
                                                        int height);

}  // namespace velto::test
