/*
 * Decides what a stream's upstream may be from text and addresses alone, with no network access
 * and no state kept between calls. The URL check judges the written address before a connection
 * exists, so it catches loopback names and literals but cannot know what a name resolves to;
 * connect_allowed judges the numeric address itself. Both consult a LoopbackAllowance, so a
 * permitted local port has to pass each of them. The media type shown to players is chosen
 * separately, from what the upstream or the registration declared and finally from the file name.
 */
#include "local_streamer/upstream_checks.h"

#include <algorithm>
#include <array>

#include "common/url.h"
#include "local_streamer/http_wire.h"

namespace velto::local_streamer {
namespace {

// `suffix` must already be lower case, since only the tail of `text` is folded. The size test
// keeps the start of the substring from wrapping below zero.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

std::uint16_t effective_port(const Url& url) {
  if (url.port) return static_cast<std::uint16_t>(*url.port);
  return url.scheme == "https" ? 443 : 80;
}

bool refused_ipv4(const asio::ip::address_v4& v4) {
  const std::uint32_t host = v4.to_uint();
  if ((host >> 24) == 127 || (host >> 24) == 0) return true;  // loopback, "this network" and unspecified
  return (host >> 16) == 0xa9fe;                              // 169.254.0.0/16: link-local, cloud metadata
}

bool refused_ipv6(const asio::ip::address_v6& v6) {
  // fd00:ec2::254, the IPv6 address of a cloud instance's metadata service.
  static const asio::ip::address_v6 kMetadata = asio::ip::make_address_v6("fd00:ec2::254");
  // ::ffff:a.b.c.d reaches IPv4 addresses behind the checks above.
  return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_v4_mapped() || v6 == kMetadata;
}

}  // namespace

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

Result<void> check_upstream_url(std::string_view text, const LoopbackAllowance& allowance) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Through unsigned char, bytes from 0x80 up pass this test and are left to parse_url; a signed
    // char would make them negative and refuse them.
    if (b < 0x21 || b == 0x7f) return make_error("invalid upstream URL");
  }
  std::optional<Url> url = parse_url(text);
  if (!url) return make_error("invalid upstream URL");
  if (url->scheme != "http" && url->scheme != "https") return make_error("upstream URL must use https");
  if (!url->username.empty() || !url->password.empty()) return make_error("upstream URL userinfo is not allowed");
  if (!url->host || url->host->empty()) return make_error("upstream URL host required");
  std::string_view host = *url->host;
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string lower = ascii_lower(host);
  // Case is folded and trailing dots are gone, so `LocalHost.` and `app.localhost` both match,
  // while `mylocalhost` does not.
  if (lower == "localhost" || (lower.size() > 9 && lower.ends_with(".localhost"))) {
    return make_error("loopback upstream is not allowed");
  }
  if (host == "[::1]") return make_error("loopback upstream is not allowed");
  // The parser writes every IPv4 host as four decimal numbers.
  asio::error_code not_ipv4;
  const asio::ip::address_v4 v4 = asio::ip::make_address_v4(std::string(host), not_ipv4);
  if (!not_ipv4 && (v4.to_uint() >> 24) == 127) {
    if (!(host == "127.0.0.1" && allowance.allows(effective_port(*url)))) {
      return make_error("loopback upstream is not allowed");
    }
  }
  return {};
}

Result<void> check_upstream_headers(const std::map<std::string, std::string>& headers) {
  static constexpr std::string_view kAllowed[] = {"accept", "cookie", "referer", "user-agent", "authorization"};
  for (const auto& [name, value] : headers) {
    const std::string lower = ascii_lower(name);
    if (std::find(std::begin(kAllowed), std::end(kAllowed), lower) == std::end(kAllowed)) {
      return make_error("unsupported upstream header");
    }
    for (char c : value) {
      auto b = static_cast<unsigned char>(c);
      // Stricter than visible_ascii about tabs, which are refused here, and looser about bytes
      // from 0x80 up, which pass. CR and LF would end the header line early.
      if (b < 0x20 || b == 0x7f) return make_error("invalid upstream header value");
    }
  }
  return {};
}

Result<void> check_content_type(std::string_view type) {
  if (!visible_ascii(type)) return make_error("invalid content type");
  return {};
}

std::string stream_content_type(std::string_view filename, const std::optional<std::string>& registered,
                                const std::optional<std::string>& upstream) {
  // An upstream type hides the registered one even when it is generic: `application/octet-stream`
  // from the upstream leads to the file name, not to a registered `video/mp4`.
  std::string_view candidate = upstream ? std::string_view(*upstream) : registered ? std::string_view(*registered) : "";
  candidate = trim_space(candidate);
  if (!candidate.empty() && ascii_lower(candidate) != "application/octet-stream") return std::string(candidate);
  static constexpr std::pair<std::string_view, std::string_view> kBySuffix[] = {
      {".mp4", "video/mp4"},       {".m4v", "video/mp4"},       {".webm", "video/webm"}, {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"}, {".flv", "video/x-flv"}, {".ts", "video/mp2t"},
      {".m2ts", "video/mp2t"},     {".ogv", "video/ogg"},
  };
  // Each suffix includes its dot, so `.m2ts` does not match `.ts` and the order of the table does
  // not matter.
  for (const auto& [suffix, type] : kBySuffix) {
    if (ends_with_ci(filename, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

bool connect_allowed(const asio::ip::address& address, std::uint16_t port, const LoopbackAllowance& allowance) {
  if (address.is_v4()) {
    const asio::ip::address_v4 v4 = address.to_v4();
    if (v4 == asio::ip::address_v4::loopback() && allowance.allows(port)) return true;
    return !refused_ipv4(v4);
  }
  return !refused_ipv6(address.to_v6());
}

}  // namespace velto::local_streamer
