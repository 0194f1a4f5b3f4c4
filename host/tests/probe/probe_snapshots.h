// Probe seam: loads pages into the main window's web view at given window
// sizes, writes what the view shows as PNG files or runs scripts in them.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace velto::probe {

// `spec`: {"dir": folder, "shots": [{"name", "url", "width", "height"}]}.
// Calls `done` with one record per shot ({"name", "file", "page"} with what
// the page reported once rendered) or {"error"}.
void take_snapshots(desktop::Window& window, const nlohmann::json& spec, std::function<void(nlohmann::json)> done);

// `spec`: {"url", "width", "height", "ready", "then"}, the last two async
// function bodies. Loads the page, runs `ready` once it has loaded and hands
// its result to `on_ready` (where a test may act on the page from outside),
// then runs `then`. Calls `done` with {"ready", "then"} or {"error"}.
void visit_page(desktop::Window& window, const nlohmann::json& spec, std::function<void(const std::string&)> on_ready,
                std::function<void(nlohmann::json)> done);

}  // namespace velto::probe
