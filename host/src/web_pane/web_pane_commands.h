// The web pane commands (web_pane_*). This build carries no native panes:
// each decodes its arguments, then answers that panes are not available.
#pragma once

#include "lib/command_registry.h"

namespace velto::web_pane {

void register_web_pane_commands(lib::CommandRegistry& commands);

}  // namespace velto::web_pane
