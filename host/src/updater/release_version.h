// Release versions: semantic versions with one optional leading "v", ordered
// as releases are (pre-releases below their release, then build metadata).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "config/app_config.h"

namespace velto::updater {

// Trims, drops one leading "v" or "V" and parses; fails with
// "版本号无效（<trimmed text>）：<reason>".
[[nodiscard]] Result<config::SemVer> parse_release_version(std::string_view text);

// The text form without "v" and white space.
std::string canonical_version(const config::SemVer& version);

// -1, 0 or 1.
int compare_versions(const config::SemVer& a, const config::SemVer& b);

// Both texts parsed first; the message of the first that does not parse.
[[nodiscard]] Result<int> compare_release_versions(std::string_view a, std::string_view b);

}  // namespace velto::updater
