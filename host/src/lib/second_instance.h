// A later launch's hand-over: bring the main window forward and deliver the
// deep link it carried.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velto::lib {

inline constexpr const char* kEventDeepLink = "velto://deep-link";
// The page's desktop sign-in waits for its callback link on this event.
inline constexpr const char* kEventAuthCallback = "deep-link://new-url";

// The single-instance callback, on the main thread.
void on_second_instance(desktop::App& app, const std::vector<std::string>& args, const std::string& cwd);

void second_instance_task(desktop::App& app, std::optional<std::string> link);

void deliver_deep_link(desktop::App& app, const std::string& link);

}  // namespace velto::lib
