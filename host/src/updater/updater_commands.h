// check_for_update and install_update. This build carries no updater: each
// decodes its arguments, then answers that updates are not available.
#pragma once

#include "lib/command_registry.h"

namespace velto::updater {

void register_updater_commands(lib::CommandRegistry& commands);

}  // namespace velto::updater
