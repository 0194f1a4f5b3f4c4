// The shared state of native web panes, registered first at start-up.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "desktop/app.h"

namespace velto::web_pane {

// Native web panes over application windows, keyed by pane id.
struct WebPaneRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> owner_of_pane;  // pane id -> window label

  // Forgets every pane that window `label` owned.
  void close_panes_of_window(const std::string& label);
};

// Registers an empty WebPaneRegistry.
void register_web_pane_state(desktop::AppBuilder& builder);

}  // namespace velto::web_pane
