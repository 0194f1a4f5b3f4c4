// The desktop host's own commands: exiting, runtime and updater facts, the
// tray setting, the pending deep link, opening links and reading local files.
#pragma once

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "lib/command_registry.h"

namespace velto::lib {

// The version the commands report: the configuration's own.
inline const std::string_view& kHostVersion = config::kVersion;

nlohmann::ordered_json runtime_info();

// exit_app, get_runtime_info, get_minimize_to_tray, set_minimize_to_tray,
// take_pending_deep_link, open_external_url (main thread) and
// read_local_file_chunk (a task).
void register_host_commands(CommandRegistry& commands);

}  // namespace velto::lib
