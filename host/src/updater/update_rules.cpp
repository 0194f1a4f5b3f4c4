/*
 * Reads the update settings and decides which addresses the updater may contact.
 * read_updater_config turns loosely typed plugin settings into an UpdaterConfig, passing over
 * entries it cannot use. resolve_update_endpoints then runs the chosen addresses through
 * check_update_endpoint, which answers with a parsed Url or a message fit for the user. The
 * functions keep no changing state, and the allowed sources are passed in by the caller.
 */
#include "updater/update_rules.h"

#include <algorithm>

#include "common/unicode_text.h"
#include "config/app_config.h"

namespace velto::updater {
namespace {

bool starts_with_https(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool has_space_or_backslash(std::string_view text) {
  bool found = false;
  bool valid = for_each_code_point(text, [&](char32_t c) {
    // Returning false stops at the first hit; going on would let the next harmless character
    // overwrite found. Text that cannot be walked to its end as code points is refused as well.
    found = c == U'\\' || is_white_space(c);
    return !found;
  });
  return found || !valid;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

nlohmann::ordered_json UpdaterConfig::to_json() const {
  nlohmann::ordered_json result;
  result["configured"] = configured();
  // Only the presence of the key is told, not the key itself.
  result["hasPubkey"] = has_pubkey;
  result["endpoints"] = endpoints;
  result["currentVersion"] = current_version;
  return result;
}

const ReleaseSources& official_sources() {
  static const ReleaseSources sources{
      .hosts = {"releases.velto.org", "api.velto.org"},
      .code_host = "github.com",
      .repository_prefix = "/veltoapp/velto/",
      .ca_file = "",
      .pubkey = std::nullopt,
  };
  return sources;
}

UpdaterConfig read_updater_config(const nlohmann::json& plugins, const ReleaseSources& sources) {
  UpdaterConfig config;
  config.current_version = std::string(config::kVersion);
  const nlohmann::json* section = nullptr;
  if (plugins.is_object()) {
    auto found = plugins.find("updater");
    if (found != plugins.end() && found->is_object()) section = &*found;
  }
  // A key in the sources wins even when blank: the section is then not consulted and the build
  // counts as having no key.
  std::optional<std::string> key = sources.pubkey;
  if (!key && section != nullptr) {
    auto found = section->find("pubkey");
    if (found != section->end() && found->is_string()) key = found->get<std::string>();
  }
  if (key) {
    std::string trimmed(trim_white_space(*key));
    // The placeholder counts as no key, so a build that was never given one reports itself as not
    // configured.
    if (!trimmed.empty() && trimmed != config::kUpdaterPubkeyPlaceholder) {
      config.has_pubkey = true;
      config.pubkey = std::move(trimmed);
    }
  }
  if (section != nullptr) {
    auto found = section->find("endpoints");
    if (found != section->end() && found->is_array()) {
      for (const nlohmann::json& item : *found) {
        if (!item.is_string()) continue;
        std::string endpoint(trim_white_space(item.get_ref<const std::string&>()));
        if (!endpoint.empty()) config.endpoints.push_back(std::move(endpoint));
      }
    }
  }
  return config;
}

Result<Url> check_update_endpoint(std::string_view raw, const ReleaseSources& sources) {
  std::string_view text = trim_white_space(raw);
  if (!starts_with_https(text)) return make_error(kInvalidUrlMessage);
  std::optional<Url> url = parse_url(text);
  if (!url || url->scheme != "https") return make_error(kInvalidUrlMessage);
  // Three slashes after the scheme would be repaired by the parser; we refuse them.
  const char after = text.size() > 8 ? text[8] : '\0';
  if (after == '/' || after == '?' || after == '#' || after == '\0') return make_error(kInvalidUrlMessage);
  if (has_space_or_backslash(text)) return make_error(kInvalidUrlMessage);
  if (!url->host || url->host->empty() || !url->username.empty() || !url->password.empty()) {
    return make_error(kInvalidUrlMessage);
  }
  const std::string host = ascii_lower(*url->host);
  // The whole host must match, so a subdomain of a listed host is not admitted.
  bool allowed = std::find(sources.hosts.begin(), sources.hosts.end(), host) != sources.hosts.end();
  if (!allowed && !sources.code_host.empty() && host == sources.code_host) {
    // The prefix ends in a slash, so a repository whose name merely begins the same way, such as
    // "/veltoapp/velto-x/", does not pass.
    allowed = url->path.starts_with(sources.repository_prefix);
  }
  if (!allowed) return make_error(kNotOfficialMessage);
  return std::move(*url);
}

Result<std::vector<Url>> resolve_update_endpoints(const UpdaterConfig& config, const std::optional<std::string>& custom,
                                                  const ReleaseSources& sources) {
  std::vector<Url> urls;
  if (custom && !trim_white_space(*custom).empty()) {
    auto url = check_update_endpoint(*custom, sources);
    if (!url) return std::move(url).take_error();
    urls.push_back(std::move(url).value());
    return urls;
  }
  for (const std::string& endpoint : config.endpoints) {
    auto url = check_update_endpoint(endpoint, sources);
    if (!url) return std::move(url).take_error();
    urls.push_back(std::move(url).value());
  }
  // May be empty when nothing is configured; that is not an error here, and install_update rejects
  // it with its own message.
  return urls;
}

}  // namespace velto::updater
