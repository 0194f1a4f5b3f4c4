// Asking the release sources whether a newer version exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "updater/release_manifest.h"
#include "updater/update_rules.h"

namespace velto::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// What the endpoints answer: a newer release, or nothing newer.
struct ReleaseOffer {
  std::optional<UpdateInfo> update;
};

// Asks the endpoints strictly in order: 204 or 404 ends the search with no
// release; a transport failure, another error status, an unreadable body or
// a refused manifest moves on to the next. Fails with the latest message when
// every endpoint failed.
[[nodiscard]] Result<ReleaseOffer> find_release(const std::vector<Url>& endpoints, const ReleaseSources& sources);

// The whole command: {status, currentVersion, update, message}.
[[nodiscard]] Result<nlohmann::ordered_json> check_for_update(const UpdaterConfig& config,
                                                              const std::optional<std::string>& endpoint,
                                                              const ReleaseSources& sources);

}  // namespace velto::updater
