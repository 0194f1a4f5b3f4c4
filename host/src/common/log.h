// Minimal logging: notes and warnings always go to stderr, debug lines only
// when VELTO_LOG=debug is set.
#pragma once

#include <string_view>

namespace velto::log {

bool debug_enabled();
void debug(std::string_view message);
// A fact worth one line at start-up, such as a choice made for this machine.
void info(std::string_view message);
void warn(std::string_view message);

}  // namespace velto::log
