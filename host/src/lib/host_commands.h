// The page's host commands, dispatched by name.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/invocation.h"

namespace velto::lib {

// The version the commands report, compiled in; the configuration carries the same.
inline constexpr const char* kHostVersion = "0.8.3";

enum class CommandMode { Main, Task };

// The mode of one of the 21 command names (compared case-sensitively), or nothing.
std::optional<CommandMode> command_mode(std::string_view name);

nlohmann::ordered_json runtime_info();

// {configured, hasPubkey, endpoints, currentVersion} from the "updater" section.
nlohmann::ordered_json updater_config(const nlohmann::json& plugins);

// Handles one call; false when the name is none of ours (the caller then
// answers "Command <name> not found").
bool dispatch_command(desktop::App& app, desktop::Invocation& invocation);

}  // namespace velto::lib
