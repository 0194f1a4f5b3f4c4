// The configuration built into the executable. Nothing here is read from a
// file at run time; the whole record is constant data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/asset_table.h"
#include "config/build_settings.h"
#include "config/version.h"

namespace velto::config {

inline constexpr std::string_view kProductName = "Velto";
inline constexpr std::string_view kIdentifier = "org.velto.app";

// The page is served from our own custom scheme; `velto:` itself belongs to
// deep links. Both schemes are registered secure and CORS-enabled.
inline constexpr std::string_view kAssetScheme = "velto-app";
inline constexpr std::string_view kAssetOrigin = "velto-app://localhost";
inline constexpr std::string_view kIpcScheme = "velto-ipc";
inline constexpr std::string_view kIpcOrigin = "velto-ipc://localhost";

// Text an unconfigured build carries in place of the update signing key.
inline constexpr std::string_view kUpdaterPubkeyPlaceholder = "UPDATER_PUBKEY_PLACEHOLDER_NOT_SET_00";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Velto";
  double width = 1440.0;
  double height = 900.0;
  bool drag_drop_enabled = false;
  bool create = true;
  bool center = false;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool use_https_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_accelerator_keys = true;
  bool browser_extensions_enabled = false;
  bool general_autofill_enabled = true;
  bool javascript_disabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // compiled into the asset table
  std::vector<std::string> installer_icons;
  nlohmann::json plugins;  // {"updater": {...}}
};

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;
  std::string build;
};

[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  // The embedded PNG the desktop layer turns into the default window icon;
  // nullptr when the build carries none.
  const AssetEntry* default_icon = nullptr;
  PackageInfo package;
};

// The content security policy as configured (before script hashes are added).
std::string configured_content_security_policy();

AppConfig build_app_config();

// Assembles the whole context; fails only when the version does not parse.
[[nodiscard]] Result<AppContext> assemble_context(const AssetTable& assets);

}  // namespace velto::config
