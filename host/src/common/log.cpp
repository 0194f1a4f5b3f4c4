/*
 * Writes each message to stderr as one prefixed line; debug messages first pass a check of the
 * environment.
 */
#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto::log {

bool debug_enabled() {
  // The variable is read once, so later changes to it have no effect.
  static const bool enabled = [] {
    const char* level = std::getenv("VELTO_LOG");
    return level != nullptr && std::strcmp(level, "debug") == 0;
  }();
  return enabled;
}

void debug(std::string_view message) {
  if (!debug_enabled()) return;
  // The explicit length is needed because a string_view need not end in NUL.
  std::fprintf(stderr, "[velto debug] %.*s\n", static_cast<int>(message.size()), message.data());
}

void info(std::string_view message) {
  std::fprintf(stderr, "[velto] %.*s\n", static_cast<int>(message.size()), message.data());
}

void warn(std::string_view message) {
  std::fprintf(stderr, "[velto] %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace velto::log
