// The tray icon on Linux: an Ayatana AppIndicator (StatusNotifierItem) with
// its GTK menu.
#pragma once

#include <functional>
#include <memory>

#include "desktop/app.h"

namespace velto::desktop {

// Whether the session bus has a StatusNotifier host that would show the icon.
bool status_notifier_host_present();

// `icon_png` is the application icon (may be empty).
[[nodiscard]] Result<std::unique_ptr<Tray>> create_gtk_tray(App& app, TrayConfig config, const std::string& icon_png,
                                                            const std::string& icon_dir, bool host_present);

}  // namespace velto::desktop
