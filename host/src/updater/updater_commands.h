// get_updater_config, check_for_update and install_update, with the
// updater's shared state.
#pragma once

#include "desktop/app.h"
#include "lib/command_registry.h"

namespace velto::updater {

// The official release sources; a test build may manage another UpdaterState.
void register_updater_state(desktop::AppBuilder& builder);

void register_updater_commands(lib::CommandRegistry& commands);

}  // namespace velto::updater
