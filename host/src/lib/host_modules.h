// The host's modules, composed: each registers its own shared state and
// commands, so a new subsystem adds files and touches no shared table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "desktop/app.h"
#include "lib/command_registry.h"

namespace velto::lib {

// Each module registers its shared state, in this order: web panes, OCR,
// the streamer, then the host's tray setting, pending deep link (from
// `args`, the process's arguments, program first) and async runtime. Fails
// when the streamer's initial state cannot be made.
[[nodiscard]] Result<void> register_module_state(desktop::AppBuilder& builder, const std::vector<std::string>& args);

// Each module adds its commands.
void register_module_commands(CommandRegistry& commands);

// Fills the builder as start-up does after the single-instance facility:
// the modules' state and commands (with `more_commands`), then the command
// dispatcher, the setup hook and the window-event handler.
[[nodiscard]] Result<void> assemble_builder(desktop::AppBuilder& builder, const std::vector<std::string>& args,
                                            const std::function<void(CommandRegistry&)>& more_commands = {});

}  // namespace velto::lib
