// The policy sent with every HTML page: the configured text with nonces and
// script/style hashes appended to the directives they belong to.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace velto::config {

// Marker texts a page may carry where a script or style needs a nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VELTO_CSP_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELTO_CSP_STYLE_NONCE__";

struct PreparedPage {
  std::string body;
  std::string policy;
};

// Replaces each nonce placeholder in `body` with a fresh value from
// `make_nonce` and returns the policy with one 'nonce-…' source per occurrence,
// then the global script hashes and the page's own hashes. Added sources
// follow the configured ones; a directive that gets nothing stays as it was.
PreparedPage prepare_html_page(std::string body, std::string_view configured_policy,
                               std::span<const std::string_view> global_script_hashes, const PageHashes* page,
                               const std::function<std::string()>& make_nonce);

}  // namespace velto::config
