// The desktop host's own commands: exiting, runtime and updater facts, the
// tray setting, the pending deep link, opening links and reading local files.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/command_registry.h"

namespace velto::lib {

// The version the commands report, compiled in; the configuration carries the same.
inline constexpr const char* kHostVersion = "0.8.3";

nlohmann::ordered_json runtime_info();

// {configured, hasPubkey, endpoints, currentVersion} from the "updater" section.
nlohmann::ordered_json updater_config(const nlohmann::json& plugins);

// exit_app, get_runtime_info, get_minimize_to_tray, set_minimize_to_tray,
// take_pending_deep_link, open_external_url, get_updater_config (main
// thread) and read_local_file_chunk (a task).
void register_host_commands(CommandRegistry& commands);

}  // namespace velto::lib
