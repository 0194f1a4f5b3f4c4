#include "web_pane/web_pane_state.h"

#include <memory>

namespace velto::web_pane {

void WebPaneRegistry::close_panes_of_window(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase_if(owner_of_pane, [&](const auto& entry) { return entry.second == label; });
}

void register_web_pane_state(desktop::AppBuilder& builder) { builder.manage(std::make_shared<WebPaneRegistry>()); }

}  // namespace velto::web_pane
