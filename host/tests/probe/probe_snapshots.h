// Probe seam: loads pages into the main window's web view at given window
// sizes and writes what the view shows as PNG files.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace velto::probe {

// `spec`: {"dir": folder, "shots": [{"name", "url", "width", "height"}]}.
// Calls `done` with one record per shot ({"name", "file", "page"} with what
// the page reported once rendered) or {"error"}.
void take_snapshots(desktop::Window& window, const nlohmann::json& spec, std::function<void(nlohmann::json)> done);

}  // namespace velto::probe
