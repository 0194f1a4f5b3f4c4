// Turning one request of the asset scheme into a response: path rules,
// fallbacks and headers. Kept free of the web view so it can be tested alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace velto::config {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The lookup key for a request path: cut at "?" or "#", one trailing "/"
// dropped, percent-decoded, one leading "/" dropped; empty means
// "index.html". Returns nothing when the decoded path holds NUL, invalid
// UTF-8 or a malformed escape: such a path matches no file.
std::optional<std::string> asset_lookup_key(std::string_view request_path);

// Finds the entry for a request, with the fallbacks for client-side routes.
// Paths that name a file (an extension in the last segment) or lie under
// "assets/" never fall back to index.html: a script asking for a missing
// chunk gets 404, not HTML.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// Decompresses `entry` and builds the full response, with the policy header
// for HTML pages and the asset origin as the one allowed CORS origin.
AssetResponse asset_response(const AssetTable& table, std::string_view request_path, std::string_view policy,
                             const std::function<std::string()>& make_nonce);

// Brotli-decodes an entry; empty optional when the stream is corrupt.
std::optional<std::string> decompress_entry(const AssetEntry& entry);

}  // namespace velto::config
