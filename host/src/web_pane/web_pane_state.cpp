/*
 * Keeps the table of open web panes and the rules for who may own one and what bounds are
 * accepted. Commands build a key with check_pane_owner, then insert, read, change or erase the
 * entry under the registry's mutex. Lookups return copies, so no reference into the map outlives
 * the lock.
 */
#include "web_pane/web_pane_state.h"

#include <cmath>
#include <memory>

namespace velto::web_pane {
namespace {

// Both ends are allowed; infinity fails the upper limit.
bool in_range(double value) { return !std::isnan(value) && value >= 0 && value <= 65536; }

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores, as the id becomes part of the
// view's label.
bool valid_pane_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool bounds_in_range(const Bounds& b) {
  return in_range(b.x) && in_range(b.y) && in_range(b.width) && in_range(b.height);
}

Result<PaneKey> check_pane_owner(const std::string& window_label, const std::string& pane_id) {
  // "main" must match whole, while "popout-7" passes by its prefix.
  bool owner = window_label == "main" || window_label.starts_with("popout-");
  if (!owner || !valid_pane_id(pane_id)) return make_error(kInvalidOwner);
  return PaneKey{window_label, pane_id};
}

Result<WebPaneEntry> WebPaneRegistry::get_pane(const PaneKey& key) {
  std::lock_guard lock(mutex);
  auto found = panes.find(key);
  if (found == panes.end()) return make_error(kPaneClosed);
  return found->second;
}

Result<WebPaneEntry> WebPaneRegistry::insert_pane(const PaneKey& key, const Bounds& bounds) {
  std::lock_guard lock(mutex);
  WebPaneEntry entry{"study-" + key.first + "-" + key.second, std::make_shared<PaneLoadState>(), bounds};
  // try_emplace leaves an existing entry untouched, so a duplicate cannot replace a live pane's
  // load state.
  auto [at, added] = panes.try_emplace(key, entry);
  if (!added) return make_error("Web pane is already open");
  return entry;
}

void WebPaneRegistry::remove_pane(const PaneKey& key) {
  std::lock_guard lock(mutex);
  panes.erase(key);
}

void WebPaneRegistry::set_bounds(const PaneKey& key, const Bounds& bounds) {
  std::lock_guard lock(mutex);
  // A pane that is no longer open is ignored.
  if (auto found = panes.find(key); found != panes.end()) found->second.bounds = bounds;
}

void WebPaneRegistry::close_panes_of_window(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase_if(panes, [&](const auto& entry) { return entry.first.first == label; });
}

void register_web_pane_state(desktop::AppBuilder& builder) { builder.manage(std::make_shared<WebPaneRegistry>()); }

}  // namespace velto::web_pane
