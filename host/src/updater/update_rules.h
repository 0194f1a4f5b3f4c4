// Which builds can update themselves and from where: the built-in update
// settings, the allowlist of official release sources, and the check that
// every manifest and installer address passes before a request is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/url.h"

namespace velto::updater {

inline constexpr const char* kInvalidUrlMessage = "更新源和安装包必须使用有效且不含凭据的 HTTPS URL。";
inline constexpr const char* kNotOfficialMessage = "更新源必须来自 Velto 官方发布源";
inline constexpr const char* kNoEndpointMessage = "当前构建未内置更新源，可在设置中填写自定义 HTTPS 更新源。";

struct UpdaterConfig {
  bool has_pubkey = false;
  std::string pubkey;  // trimmed; empty without a usable key
  std::vector<std::string> endpoints;
  std::string current_version;

  bool configured() const { return has_pubkey && !endpoints.empty(); }
  // {configured, hasPubkey, endpoints, currentVersion}
  nlohmann::ordered_json to_json() const;
};

// The release sources an address may name, and where TLS trust comes from.
// The shipped build uses official_sources(); only the test probe makes another.
struct ReleaseSources {
  std::vector<std::string> hosts;     // lower case
  std::string code_host;              // admitted only under the repository prefix
  std::string repository_prefix;      // "/owner/repo/", compared byte for byte
  std::string ca_file;                // empty: the system's certificate store
  std::optional<std::string> pubkey;  // replaces the configured key when set
};

const ReleaseSources& official_sources();

// The "updater" section of the configuration's plugin settings.
UpdaterConfig read_updater_config(const nlohmann::json& plugins, const ReleaseSources& sources = official_sources());

// The parsed, normalised address, or the Chinese message of the rule it breaks.
[[nodiscard]] Result<Url> check_update_endpoint(std::string_view text, const ReleaseSources& sources);

// A non-blank custom endpoint alone, else every built-in one; the first
// address that fails ends the resolution with its message.
[[nodiscard]] Result<std::vector<Url>> resolve_update_endpoints(const UpdaterConfig& config,
                                                                const std::optional<std::string>& custom,
                                                                const ReleaseSources& sources);

}  // namespace velto::updater
