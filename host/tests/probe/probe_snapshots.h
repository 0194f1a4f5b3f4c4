// Probe seam: loads pages into the main window's web view at given window
// sizes, writes what the view shows as PNG files or runs scripts in them.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace velto::probe {

// `spec`: {"dir": folder, "shots": [{"name", "url", "width", "height",
// "ready"?, "report"?, "bare"?}]}: `ready` a CSS selector, the page's sign that
// it has rendered; `report` and `bare` async function bodies. Each page is
// captured once the window shows what it has drawn, and once more (the file
// <name>-bare.png) after `bare` has run. Calls `done` with one record per
// shot ({"name", "file", "page", "report", "bare"?}: "page" what the probe
// read from the settled page, "report" what `report` returned there) or
// {"error"}.
void take_snapshots(desktop::Window& window, const nlohmann::json& spec, std::function<void(nlohmann::json)> done);

// `spec`: {"url", "width", "height", "ready", "then", "reload"?}, "ready" and
// "then" async function bodies. Loads the page (reloads it, with "reload"), runs `ready` once it has loaded and hands
// its result to `on_ready` (where a test may act on the page from outside),
// then runs `then`. Calls `done` with {"ready", "then"} or {"error"}.
void visit_page(desktop::Window& window, const nlohmann::json& spec, std::function<void(const std::string&)> on_ready,
                std::function<void(nlohmann::json)> done);

}  // namespace velto::probe
