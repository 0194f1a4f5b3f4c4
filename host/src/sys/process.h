// Process-wide settings and launching other programs.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace velto::sys {

// Writes to a closed pipe or socket then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

// Opens `uri` with the user's default handler (no shell involved).
bool launch_default_for_uri(const std::string& uri);

// Starts `args` (program first) as a detached process.
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& args);

// The running executable's own path.
std::string self_executable();

}  // namespace velto::sys
