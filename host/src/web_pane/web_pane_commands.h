// The web pane commands (web_pane_*): native views of public web pages over
// a window's page, moved, navigated, read and captured on its behalf.
#pragma once

#include "lib/command_registry.h"

namespace velto::web_pane {

void register_web_pane_commands(lib::CommandRegistry& commands);

// A window's page is gone (reloaded, navigated, or its process restarted):
// its panes, their views and entries go with it.
void close_panes_of_page(desktop::App& app, const std::string& window_label);

}  // namespace velto::web_pane
