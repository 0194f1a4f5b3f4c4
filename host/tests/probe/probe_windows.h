// Probe seams for the application's other windows (pop-outs): their input
// watched as the main window's is, scripts run in them for a test's page,
// and where their child views (web panes) sit.
#pragma once

#include <string>

#include "desktop/app.h"
#include "lib/command_registry.h"

namespace velto::probe {

// Watches the input of `window`'s view when it is not `main` (probe_input.h).
void watch_other_window(desktop::Window& window, const std::string& out_path);

// `probe_eval` {label, body}: runs `body` as an async function in that
// window's page and answers its value. `probe_child_views` {label?}: the
// child views over that window's page (else the caller's), each
// {x, y, width, height (allocated pixels), shown, uri}, and the page's
// `zoom`. `probe_child_eval` {label?, uri, expression}: the JSON value of
// `expression` in the page of the shown child view at `uri`.
void add_window_commands(lib::CommandRegistry& commands);

}  // namespace velto::probe
