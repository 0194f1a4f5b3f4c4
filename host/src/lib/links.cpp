/*
 * Checks text from outside before it reaches the browser or the page. Web addresses pass tests on
 * the raw text and then on the parsed URL, and the first failure gives the message. Deep links are
 * unwrapped in a loop until a path is left, which must have the form /s/token or /w/token. The
 * functions that search launch arguments skip invalid UTF-8 and trim the rest before testing it.
 */
#include "lib/links.h"

#include "common/unicode_text.h"
#include "common/url.h"

namespace velto::lib {
namespace {

constexpr int kMaxUnwraps = 5;
constexpr std::string_view kSchemePrefix = "velto://";
constexpr std::string_view kAuthCallbackPrefix = "velto://auth/callback?";
// Relative wrapped links resolve against a host that can never exist.
constexpr std::string_view kPlaceholderBase = "https://links.velto.invalid";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The token or id: strict percent-decoding to non-blank UTF-8 without controls.
bool valid_token(std::string_view segment) {
  std::optional<std::string> decoded = percent_decode_strict(segment);
  if (!decoded) return false;
  const std::string& bytes = *decoded;
  bool clean = true;
  if (!for_each_code_point(bytes, [&](char32_t c) {
        clean = !is_control(c);
        return clean;
      })) {
    return false;
  }
  // A token such as %20%20 decodes without error but is blank, so it is refused.
  return clean && !trim_white_space(bytes).empty();
}

// Takes exactly two segments, with one trailing slash forgiven: "/s/abc/" becomes "s/abc", kind
// "s" and token "abc", while "/s/a/b" fails on its extra slash.
bool valid_link_path(std::string_view path) {
  if (!path.starts_with("/")) return false;
  path.remove_prefix(1);
  if (path.size() > 1 && path.ends_with("/")) path.remove_suffix(1);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view kind = path.substr(0, slash);
  std::string_view token = path.substr(slash + 1);
  if (token.find('/') != std::string_view::npos) return false;
  if (kind != "s" && kind != "w") return false;
  return valid_token(token);
}

bool scheme_candidate(std::string_view trimmed) {
  if (trimmed.size() < kSchemePrefix.size()) return false;
  for (std::size_t i = 0; i < kSchemePrefix.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSchemePrefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> check_external_url(std::string_view received) {
  // Runs before trimming, so that a trailing newline is refused instead of being silently trimmed
  // away.
  for (char c : received) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return make_error("URL must not contain control characters");
  }
  std::string_view text = trim_white_space(received);
  if (text.empty()) return make_error("URL 不能为空");
  if (text.size() > kMaxExternalUrlBytes) return make_error("URL 长度超过限制");
  bool clean = true;
  if (!for_each_code_point(text,
                           [&](char32_t c) {
                             clean = c >= 0x21 && c != 0x7F && !is_white_space(c);
                             return clean;
                           }) ||
      !clean) {
    return make_error("URL 不得包含控制字符或空白字符");
  }
  std::optional<Url> url = parse_url(text);
  if (!url) return make_error("URL 格式无效");
  if (url->scheme != "https") return make_error("外部 URL 必须使用 HTTPS");
  if (!url->host || url->host->empty()) return make_error("URL 必须包含主机名");
  if (!url->username.empty() || !url->password.empty()) return make_error("URL 不得包含用户凭据");
  return url->href();
}

bool parse_deep_link(std::string_view raw) {
  static const Url base = *parse_url(kPlaceholderBase);
  std::string text(trim_white_space(raw));
  for (int unwraps = 0;;) {
    // A path with a single leading slash is resolved against the placeholder. Text starting with
    // "//" would replace the base's host, so it is parsed without a base and fails for lack of a
    // scheme.
    bool path_only = text.starts_with("/") && !text.starts_with("//");
    std::optional<Url> url = path_only ? parse_url(text, &base) : parse_url(text);
    if (!url) return false;
    if (!url->username.empty() || !url->password.empty()) return false;
    // The host as the URL standard gives it: with the port, if any.
    std::string host = url->host.value_or("");
    if (url->port) host += ":" + std::to_string(*url->port);
    if (url->scheme == "velto" && host == "open") {
      std::optional<std::string> wrapped;
      // The first "url" parameter wins; later duplicates are ignored.
      for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
        if (name == "url") {
          wrapped = std::move(value);
          break;
        }
      }
      if (!wrapped) return false;
      // Counts before following, so four wrappers are opened and the fifth is refused, which
      // bounds the loop on nested links.
      if (++unwraps == kMaxUnwraps) return false;
      text = std::move(*wrapped);
      continue;
    }
    if (url->scheme == "velto") return !host.empty() && valid_link_path("/" + host + url->path);
    if (url->scheme == "http" || url->scheme == "https") return valid_link_path(url->path);
    return false;
  }
}

std::optional<std::string> find_deep_link_arg(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!valid_utf8(arg)) continue;
    std::string_view trimmed = trim_white_space(arg);
    if (scheme_candidate(trimmed) && parse_deep_link(trimmed)) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> pending_deep_link_from_args(const std::vector<std::string>& args) {
  return find_deep_link_arg(args);
}

bool essential_launch_argument(const std::string& arg) {
  return find_deep_link_arg({arg}).has_value() || !auth_callback_args({arg}).empty();
}

std::vector<std::string> auth_callback_args(const std::vector<std::string>& args) {
  std::vector<std::string> found;
  for (const std::string& arg : args) {
    if (!valid_utf8(arg)) continue;
    std::string_view trimmed = trim_white_space(arg);
    if (trimmed.starts_with(kAuthCallbackPrefix)) found.emplace_back(trimmed);
  }
  return found;
}

}  // namespace velto::lib
