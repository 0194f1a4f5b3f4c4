/*
 * Decides whether a window may call a framework command. The granted commands are listed by
 * family, expanded once into a table sorted by full key, and looked up there by binary search. A
 * command without an entry is refused; one with an entry still needs a grant that fits both the
 * origin of the page and the window's label.
 */
#include "config/permissions.h"

#include <algorithm>

namespace velto::config {
namespace {

struct Family {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Each command listed here becomes callable under the grant made in build_table, so adding a name
// widens access. The devtools toggle exists only in builds without NDEBUG; elsewhere its key is
// missing and the call is refused.
std::vector<Family> granted_families() {
  std::vector<Family> families = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "webview_position", "webview_size"
#ifndef NDEBUG
        ,
        "internal_toggle_devtools"
#endif
       }},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "set_title",
        "show",
        "theme",
        "title",
        "unminimize"}},
  };
  return families;
}

std::vector<PermissionEntry> build_table() {
  // One grant is copied to each entry: pages served by the host, in the window "main" or one whose
  // label starts with "popout-".
  const PermissionGrant grant{true, {"main", "popout-*"}};
  std::vector<PermissionEntry> table;
  for (const Family& family : granted_families()) {
    for (std::string_view command : family.commands) {
      table.push_back({"plugin:" + std::string(family.name) + "|" + std::string(command), {grant}});
    }
  }
  // plugin_command_allowed searches with lower_bound, which needs this order by key.
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return table;
}

}  // namespace

const std::vector<PermissionEntry>& permission_table() {
  // Built on the first call and kept for the life of the process, so references to it stay valid.
  static const std::vector<PermissionEntry> table = build_table();
  return table;
}

// With "popout-*" and "popout-12", the star is met at index 7 and first stands for nothing; each
// later mismatch lets it take one more character until the label is used up.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob match with backtracking to the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    // The star is tested before the literal comparison, so a '*' in the label cannot use up the
    // pattern's wildcard.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Whatever is left of the pattern must have been stars: "popout-" matches "popout-*", but "pop"
  // does not.
  return p == pattern.size();
}

bool plugin_command_allowed(std::string_view command, std::string_view label, bool local_page) {
  const auto& table = permission_table();
  auto found = std::lower_bound(table.begin(), table.end(), command,
                                [](const PermissionEntry& entry, std::string_view key) { return entry.key < key; });
  // lower_bound gives the first key not less than the command, which may be a different one, hence
  // the comparison.
  if (found == table.end() || found->key != command) return false;
  for (const PermissionGrant& grant : found->grants) {
    // A grant that does not fit is skipped rather than ending the search, since a later one may
    // still allow the call.
    if (grant.local_only && !local_page) continue;
    for (const std::string& pattern : grant.window_patterns) {
      if (label_matches(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace velto::config
