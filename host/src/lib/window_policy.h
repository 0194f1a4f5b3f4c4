// What happens when windows close, the tray and its menu, and bringing the
// main window back to the front.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop/app.h"

namespace velto::lib {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kEventCloseRequested = "app-close-requested";
inline constexpr const char* kEventTraySync = "velto://tray-sync";
// To `main`, with {label}, when a pop-out window has gone.
inline constexpr const char* kEventWindowDestroyed = "velto://window-destroyed";
inline constexpr std::string_view kPopoutPrefix = "popout-";

bool is_popout_window(std::string_view label);

void on_window_event(desktop::App& app, desktop::WindowEvent& event);

// The setup hook: builds the tray icon and its menu.
[[nodiscard]] Result<void> setup_tray(desktop::App& app);

void on_tray_menu_event(desktop::App& app, const std::string& id);

// Shows, un-minimises and focuses window `main`; callable from any thread.
void show_main_window(desktop::App& app);

}  // namespace velto::lib
