// Process-wide settings and launching other programs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

namespace velto::sys {

// Writes to a closed pipe or socket then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

// Opens `uri` with the user's default handler (no shell involved).
bool launch_default_for_uri(const std::string& uri);

// Starts `args` (program first) as a detached process that, before it starts
// up, waits for this one to end (see wait_for_predecessor): this process
// stays the single instance until it exits, and for good when the start fails.
[[nodiscard]] Result<void> spawn_successor(const std::vector<std::string>& args);

// In a process started by spawn_successor, waits until the process that
// started it has ended, for at most `limit`; elsewhere returns at once.
void wait_for_predecessor(std::chrono::milliseconds limit);

// The running executable's own path.
std::string self_executable();

}  // namespace velto::sys
