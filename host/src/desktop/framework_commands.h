// The framework-level commands our own front end uses, over the App and
// Window interfaces: "plugin:event|...", "plugin:window|...",
// "plugin:webview|create_webview_window" and "plugin:process|restart".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_config.h"
#include "desktop/app.h"
#include "desktop/command_args.h"
#include "desktop/invocation.h"

namespace velto::desktop {

class FrameworkCommands {
 public:
  // Handles one "plugin:<family>|<command>" call that the permission table
  // allowed; false when no handler has its name (the caller then answers
  // "Command <name> not found"). On the main thread.
  bool dispatch(App& app, Invocation& call);

 private:
  std::int64_t next_listener_id_ = 1;
};

// Whether a pop-out may show `url`: a relative path on the asset origin,
// neither rooted nor with a scheme of its own.
bool local_page_path(std::string_view url);

// The window a pop-out request opens, from its "options" record, or the
// page's message when an option has the wrong type or its label or address
// is not allowed.
[[nodiscard]] Result<config::WindowConfig> popout_window(const CommandArgs& options, const std::string& default_title);

}  // namespace velto::desktop
