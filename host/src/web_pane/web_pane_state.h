// The shared state of native web panes, registered first at start-up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "desktop/app.h"
#include "web_pane/pane_anchor.h"

namespace velto::web_pane {

inline constexpr const char* kInvalidOwner = "Invalid web pane owner or ID";
inline constexpr const char* kInvalidBounds = "Invalid web pane bounds";
inline constexpr const char* kPaneClosed = "Web pane is closed";
inline constexpr const char* kMissingChild = "Missing child webview";

// A pane's place in CSS pixels of its window's page; a zero size hides it.
using Bounds = desktop::PaneRect;

bool bounds_in_range(const Bounds& bounds);

// Window label and pane id.
using PaneKey = std::pair<std::string, std::string>;

// The callers are application views only (panes reach no command), so the
// window label is the calling page's.
[[nodiscard]] Result<PaneKey> check_pane_owner(const std::string& window_label, const std::string& pane_id);

// Shared by a pane's entry and its view's load handler; main thread only.
struct PaneLoadState {
  std::optional<Anchor> pending_anchor;
  bool loaded = false;
};

struct WebPaneEntry {
  std::string label;  // of the child view: study-<window>-<pane id>
  std::shared_ptr<PaneLoadState> load_state;
  Bounds bounds;
};

// Native web panes over application windows. Every command that touches it
// runs on the main thread, which also orders open, move and close.
struct WebPaneRegistry {
  std::mutex mutex;
  std::map<PaneKey, WebPaneEntry> panes;

  [[nodiscard]] Result<WebPaneEntry> get_pane(const PaneKey& key);
  [[nodiscard]] Result<WebPaneEntry> insert_pane(const PaneKey& key, const Bounds& bounds);
  void remove_pane(const PaneKey& key);
  void set_bounds(const PaneKey& key, const Bounds& bounds);
  // Forgets every pane that window `label` owned.
  void close_panes_of_window(const std::string& label);
};

// Registers an empty WebPaneRegistry.
void register_web_pane_state(desktop::AppBuilder& builder);

}  // namespace velto::web_pane
