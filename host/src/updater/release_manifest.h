// The release manifest at an update endpoint, as this platform reads it:
// the "linux-x86_64" entry, else the top level itself.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_config.h"
#include "updater/update_rules.h"

namespace velto::updater {

inline constexpr const char* kPlatformKey = "linux-x86_64";

struct UpdateInfo {
  config::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;  // normalised, already checked against the release sources
  std::optional<std::string> signature;
  std::optional<std::string> sha256;

  // {version, notes, pubDate, url, signature, sha256}
  nlohmann::ordered_json to_json() const;
};

[[nodiscard]] Result<UpdateInfo> parse_release_manifest(const nlohmann::json& manifest, const ReleaseSources& sources);

}  // namespace velto::updater
