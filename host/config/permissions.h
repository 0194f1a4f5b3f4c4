// The permission table of the framework-level ("plugin:<family>|<command>")
// commands: which of them the application's windows may call, and from where.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::config {

struct PermissionGrant {
  bool local_only = true;                    // only pages the host serves itself
  std::vector<std::string> window_patterns;  // globs over window labels
};

struct PermissionEntry {
  std::string key;  // "plugin:<family>|<command>"
  std::vector<PermissionGrant> grants;
};

// The resolved table, sorted by key.
const std::vector<PermissionEntry>& permission_table();

// Whether `label` matches a window pattern ('*' matches any text).
bool label_matches(std::string_view pattern, std::string_view label);

// Whether the page of window `label` (local when served by the host) may
// call the framework command `command`.
bool plugin_command_allowed(std::string_view command, std::string_view label, bool local_page);

}  // namespace velto::config
