// Synthetic key chords on an X server through XTest (Ctrl+C and the like),
// apart from the test framework like the pointer input.
#pragma once

#include <string>
#include <vector>

namespace velto::test {

// Presses the modifiers (X key names such as "Control_L"), taps `key` and
// releases them again. False when the display cannot be opened or a name is unknown.
bool fake_key_chord(const std::string& display, const std::vector<std::string>& modifiers, const std::string& key);

// Types printable ASCII text key by key, with Shift where the key needs it.
// False when the display cannot be opened or a character has no key.
bool fake_type(const std::string& display, const std::string& text);
}  // namespace velto::test
