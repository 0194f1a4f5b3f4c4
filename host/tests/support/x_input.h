// Synthetic core-pointer input on an X server through XTest, kept apart so
// the X headers' macros never meet the test framework's.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velto::test {

// Moves the pointer without pressing. False when the display cannot be opened.
bool fake_hover(const std::string& display, std::pair<int, int> point);

// Moves to the first point, presses button 1, moves through the rest and
// releases on the last. False when the display cannot be opened.
bool fake_drag(const std::string& display, const std::vector<std::pair<int, int>>& points);

// Moves to a point and presses (`down`) or releases button 1 there, for a
// drag whose test waits between the press and the moves. False when the
// display cannot be opened.
bool fake_button(const std::string& display, std::pair<int, int> point, bool down);

// Turns the scroll wheel at a point: positive clicks scroll down (button 5),
// negative ones up (button 4). False when the display cannot be opened.
bool fake_scroll(const std::string& display, std::pair<int, int> point, int clicks);

}  // namespace velto::test
