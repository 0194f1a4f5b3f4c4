// The page's host commands, dispatched by name.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/invocation.h"

namespace velto::lib {

// The version the commands report, compiled in; the configuration carries the same.
inline constexpr const char* kHostVersion = "0.8.3";

nlohmann::ordered_json runtime_info();

// Handles one call; false when the name is none of ours (the caller then
// answers "Command <name> not found").
bool dispatch_command(desktop::App& app, desktop::Invocation& invocation);

}  // namespace velto::lib
