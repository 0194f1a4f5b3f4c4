/*
 * Decides whether an address leads to the public web, using its text alone; no name is looked up.
 * The host is tried as bracketed IPv6, then as IPv4, and otherwise judged as a name.
 * check_web_pane_address adds character rules in front of that decision, while
 * is_public_web_address_text applies the decision alone.
 */
#include "web_pane/pane_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace velto::web_pane {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Below U+0020, U+007F, or U+0080..U+009F (C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // A lead byte C2 also begins printable characters: C2 A0, the no-break space, passes here.
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// is_ipv4 separates a reserved address from a host that is not IPv4 at all; both return false, but
// only the second goes on to the name rules.
bool public_ipv4(const std::string& host, bool& is_ipv4) {
  in_addr address{};
  is_ipv4 = inet_pton(AF_INET, host.c_str(), &address) == 1;
  if (!is_ipv4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return !is_reserved_ipv4(bytes[0], bytes[1], bytes[2]);
}

bool public_ipv6(const std::string& bracketed) {
  std::string inner = bracketed.substr(1, bracketed.size() - 2);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return false;
  // Global unicast addresses lie in 2000::/3, where the first byte runs from 0x20 to 0x3f. This
  // excludes ::1, fc00::/7, fe80::/10 and IPv4-mapped addresses without listing them.
  if (bytes[0] < 0x20 || bytes[0] > 0x3f) return false;
  // 2001:db8::/32 lies inside that range but is set aside for documentation.
  return !(bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8);
}

}  // namespace

// Three octets suffice because no listed range is narrower than a /24. For example, 172.20.x.x is
// reserved, since 20 lies between 16 and 31, while 172.32.x.x is not.
bool is_reserved_ipv4(unsigned char a, unsigned char b, unsigned char c) {
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 0 && (c == 0 || c == 2)) || (a == 192 && b == 168) ||
         (a == 198 && (b == 18 || b == 19)) || (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113) ||
         a >= 224;
}

bool is_public_web_address(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!url.username.empty() || !url.password.empty()) return false;
  if (!url.host || url.host->empty()) return false;
  const std::string& host = *url.host;
  if (host.front() == '[') return public_ipv6(host);
  bool is_ipv4 = false;
  if (bool ok = public_ipv4(host, is_ipv4); is_ipv4) return ok;
  // Trailing dots are dropped first, so "nas.local." is caught just like "nas.local".
  std::string_view name = host;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Names without a dot, such as "localhost", resolve locally.
  if (name.find('.') == std::string_view::npos) return false;
  for (std::string_view local : {".localhost", ".local", ".internal", ".home.arpa"}) {
    if (ends_with(name, local)) return false;
  }
  return true;
}

Result<Url> check_web_pane_address(std::string_view text) {
  // Tested on the raw text, because parsing may rewrite such characters and hide them from later
  // checks.
  if (text.find('\\') != std::string_view::npos || has_control_character(text)) {
    return make_error(kInvalidAddressCharacters);
  }
  std::optional<Url> url = parse_url(text);
  if (!url || !is_public_web_address(*url)) return make_error(kNotPublicAddress);
  return *url;
}

bool is_public_web_address_text(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  return url && is_public_web_address(*url);
}

}  // namespace velto::web_pane
