/*
 * Builds an HTML page and its policy together: nonces are written into the body, and those same
 * nonces plus the script and style hashes are added to the policy text. The configured policy is
 * split into directives in their written order, each holding its added sources apart from the
 * configured ones, and is joined again at the end. The body is filled in first, because the policy
 * has to list exactly the nonces placed there.
 */
#include "config/csp.h"

#include <vector>

namespace velto::config {
namespace {

struct Directive {
  std::string name;
  std::string sources;  // as configured, blank-separated
  std::vector<std::string> added;
};

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t semi = policy.find(';', start);
    std::string_view part =
        trim(policy.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    // Blank pieces are dropped, so "a x;; b y;" gives two directives and the trailing semicolon
    // adds none.
    if (!part.empty()) {
      std::size_t blank = part.find_first_of(" \t");
      Directive directive;
      directive.name = std::string(part.substr(0, blank));
      if (blank != std::string_view::npos) directive.sources = std::string(trim(part.substr(blank)));
      directives.push_back(std::move(directive));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return directives;
}

// The first directive of that name wins, and the match is exact, case included. The pointer refers
// into the vector, so it holds only until the vector grows.
Directive* find_directive(std::vector<Directive>& directives, std::string_view name) {
  for (Directive& directive : directives) {
    if (directive.name == name) return &directive;
  }
  return nullptr;
}

// Replaces every occurrence of `marker` and returns the nonces used.
std::vector<std::string> replace_nonces(std::string& body, std::string_view marker,
                                        const std::function<std::string()>& make_nonce) {
  std::vector<std::string> nonces;
  std::size_t at = body.find(marker);
  while (at != std::string::npos) {
    std::string nonce = make_nonce();
    body.replace(at, marker.size(), nonce);
    nonces.push_back(nonce);
    // Searching on from behind the inserted nonce keeps the nonce's own text from being matched.
    // Each occurrence gets its own call of make_nonce.
    at = body.find(marker, at + nonce.size());
  }
  return nonces;
}

}  // namespace

PreparedPage prepare_html_page(std::string body, std::string_view configured_policy,
                               std::span<const std::string_view> global_script_hashes, const PageHashes* page,
                               const std::function<std::string()>& make_nonce) {
  std::vector<Directive> directives = parse_policy(configured_policy);

  std::vector<std::string> script_nonces = replace_nonces(body, kScriptNoncePlaceholder, make_nonce);
  std::vector<std::string> style_nonces = replace_nonces(body, kStyleNoncePlaceholder, make_nonce);

  // A directive absent from the configured policy is not created here; the placeholders in the
  // body have been replaced all the same.
  if (Directive* script = find_directive(directives, "script-src")) {
    for (const std::string& nonce : script_nonces) script->added.push_back("'nonce-" + nonce + "'");
    for (std::string_view hash : global_script_hashes) script->added.emplace_back(hash);
    if (page != nullptr) {
      for (std::string_view hash : page->script_hashes) script->added.emplace_back(hash);
    }
  }
  if (Directive* style = find_directive(directives, "style-src")) {
    for (const std::string& nonce : style_nonces) style->added.push_back("'nonce-" + nonce + "'");
    if (page != nullptr) {
      for (std::string_view hash : page->style_hashes) style->added.emplace_back(hash);
    }
  }

  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    if (!directive.sources.empty()) policy += " " + directive.sources;
    for (const std::string& source : directive.added) policy += " " + source;
  }
  return PreparedPage{std::move(body), std::move(policy)};
}

}  // namespace velto::config
