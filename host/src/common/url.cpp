/*
 * Parses URLs into their parts, normalises them and writes them back as text. parse_url cleans the
 * input, takes the scheme and then picks one of several routes: file, relative to a base, with an
 * authority, or an opaque path. Each route cuts off the fragment and query before the path is
 * split, and hosts go through parse_host, which yields an IPv6, IPv4, domain or opaque form.
 * Invalid input comes back as an empty optional. The percent and form decoders at the end work on
 * text without needing a parsed URL.
 */
#include "common/url.h"

#include <glib.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/unicode_text.h"

namespace velto {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// Which characters get escaped depends on the part of the URL. The sets build on each other:
// SpecialQuery and Path extend Query, and Userinfo extends Path.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control and non-ASCII bytes are escaped in each set, so the two UTF-8 bytes C3 A9 become
  // "%C3%A9". The percent sign is in none of the sets, so escapes already present are not escaped
  // twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient decoding: a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. The decoded
    // bytes need not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Ports that parse_authority leaves out of the result; "file" and unknown schemes have none.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Hosts are checked after percent-decoding, so a '%' still present here came from "%25" or a
// broken escape, and the domain is refused.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Yields at least one part, even for empty text, so callers may use back() without a check.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Labels that already carry the "xn--" prefix are pure ASCII, yet their encoded content needs
// checking, so they must not take the short way in domain_to_ascii.
bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && g_ascii_strncasecmp(std::string(label.substr(0, 4)).c_str(), "xn--", 4) == 0) return true;
  }
  return false;
}

// UTS #46 ToASCII as the URL standard runs it: non-transitional, checking
// bidi and joiners, without STD3 rules, hyphen checks or DNS lengths (so
// empty labels and a trailing dot stay).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII domains need no IDNA processing beyond lowercasing: "Example.COM" becomes
  // "example.com".
  if (ascii_only(domain) && !has_ace_label(domain)) {
    std::string lower = domain;
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
  }
  if (!valid_utf8(domain)) return std::nullopt;  // would decode to U+FFFD, which is never valid
  // Opened once and kept for the life of the process. If opening fails, the null is kept too, and
  // each domain that needs IDNA is refused from then on.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  // On overflow ICU reports the length it needs, so the second round runs with a buffer of that
  // size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// One IPv4 part: decimal, 0x-hex or 0-octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits here and counts as zero.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap is far above the 32-bit range, so parse_ipv4 refuses it in any position, and it is
    // small enough that the next multiplication by up to 16 still fits 64 bits.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; too large either way
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave over. For "1.2.3" the limit is 1 << 16,
  // and 3 + (1 << 24) + (2 << 16) is written out as 1.2.0.3.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Fills eight 16-bit pieces from left to right. `piece` is the next index to write, and `compress`
// is the index just after the "::", or -1 while none has been seen. The result is the shortened
// text in brackets.
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  // Gives -1 past the end, so looking ahead needs no separate bounds check.
  auto at = [&](std::size_t k) -> int { return k < input.size() ? static_cast<unsigned char>(input[k]) : -1; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the number of zeros in each gap open, so it is refused.
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(i) != -1 && hex_value(static_cast<char>(at(i))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(i))));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hexadecimal; stepping back lets them be read again
      // as decimal.
      i -= static_cast<std::size_t>(length);
      // The dotted form fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (at(i) == -1 || at(i) < '0' || at(i) > '9') return std::nullopt;
        while (at(i) >= '0' && at(i) <= '9') {
          int number = at(i) - '0';
          if (ipv4_piece == -1) {
            // -1 means no digit yet. A value of 0 followed by another digit is a leading zero and
            // is refused.
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share one piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        // The index moves on after the second and the fourth number.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something; a closing "::" gets past this because its
      // second colon is handled at the top of the loop.
      if (at(i) == -1) return std::nullopt;
    } else if (at(i) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1", compress
    // is 1 and piece is 2, so one swap takes the value from index 1 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_length = 1;
  for (int k = 0; k < 8;) {
    if (address[static_cast<std::size_t>(k)] != 0) {
      ++k;
      continue;
    }
    int end = k;
    while (end < 8 && address[static_cast<std::size_t>(end)] == 0) ++end;
    // best_length starts at 1, so a lone zero is not compressed, and the strict comparison keeps
    // the first of two equal runs.
    if (end - k > best_length) {
      best = k;
      best_length = end - k;
    }
    k = end;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int k = 0; k < 8; ++k) {
    if (ignore0 && address[static_cast<std::size_t>(k)] == 0) continue;
    ignore0 = false;
    if (k == best) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", address[static_cast<std::size_t>(k)]);
    out += buffer;
    if (k != 7) out += ":";
  }
  return out + "]";
}

// Brackets mean IPv6 for any scheme. Otherwise a non-special scheme keeps an opaque host that is
// just escaped, while a special one gets percent-decoding, IDNA and the IPv4 check, in that order.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with("[")) {
    if (!input.ends_with("]")) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return encode(input, EncodeSet::C0);
  }
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  const std::string& domain = *ascii;
  // Checked on the decoded form, so a separator hidden as "%2F" is refused as well.
  for (char c : domain) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool single_dot(std::string_view s) { return s == "." || g_ascii_strcasecmp(std::string(s).c_str(), "%2e") == 0; }

// The escaped spellings count as dots too, so "%2E%2e" climbs one level just as ".." does.
bool double_dot(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A hierarchical path (from its first character, which may be a separator).
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  std::size_t i = 0;
  if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) i = 1;
  for (;;) {
    std::size_t end = i;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    std::string_view segment = input.substr(i, end - i);
    bool last = end >= input.size();
    if (double_dot(segment)) {
      // At the root there is nothing left to remove, and the ".." is ignored.
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment leaves an empty one, so that the path still ends in a slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits off the scheme ("https:..." -> "https"); nothing when there is none.
std::optional<std::string> take_scheme(std::string_view& input) {
  if (input.empty() || !ascii_alpha(input[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < input.size() && (ascii_alpha(input[i]) || (input[i] >= '0' && input[i] <= '9') || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.')) {
    ++i;
  }
  // Any name before a colon counts, so "localhost:80" has the scheme "localhost".
  if (i >= input.size() || input[i] != ':') return std::nullopt;
  std::string scheme(input.substr(0, i));
  for (char& c : scheme) c = g_ascii_tolower(c);
  // The input is shortened only on success, so without a scheme the caller still has the whole
  // text to resolve against a base.
  input.remove_prefix(i + 1);
  return scheme;
}

// Parses "userinfo@host:port" into `url`; false when it is not valid.
bool parse_authority(std::string_view authority, Url& url) {
  bool special = url.special();
  // The last '@' ends the userinfo, and earlier ones are escaped: "a@b@host" gives the user
  // "a%40b" and the host "host".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address and do not start the port.
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  bool file = url.scheme == "file";
  if (host_text.empty()) {
    if (special && !file) return false;
    // Where an empty host is allowed, it must stand alone, without userinfo or a port separator.
    if (at != std::string_view::npos || port_text) return false;
    url.host = "";
    return true;
  }
  auto host = parse_host(host_text, special);
  if (!host) return false;
  // For files "localhost" means the same as no host, so both get the empty one.
  url.host = (file && *host == "localhost") ? "" : *host;
  if (port_text && !port_text->empty()) {
    if (port_text->find_first_not_of("0123456789") != std::string_view::npos) return false;
    unsigned long value = 0;
    for (char c : *port_text) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so a long row of digits cannot overflow the value.
      if (value > 65535) return false;
    }
    // The scheme's default port stays unset, so an https URL with ":443" and one without it end up
    // equal.
    if (default_port(url.scheme) != static_cast<unsigned>(value)) url.port = static_cast<unsigned>(value);
  }
  return true;
}

// Shortens `rest` to the path. The fragment has to go first, because a '?' behind the '#' belongs
// to it: "p#a?b" has no query. An empty query or fragment is still set, which keeps the bare '?'
// or '#' in href.
void parse_query_and_fragment(std::string_view& rest, Url& url) {
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, question);
  }
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// "c:" or "c|", the start of a Windows path.
bool windows_drive_letter(std::string_view text) {
  return text.size() == 2 && ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The rest of a `file:` URL after its scheme: an optional host after two
// slashes (a drive letter there starts the path instead), then the path.
bool parse_file(std::string_view rest, Url& url) {
  url.host = "";
  if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], true) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view host_text = rest.substr(0, end);
    // With a drive letter nothing is removed, so "//C:/x" gives the path "/C:/x" and an empty
    // host.
    if (!windows_drive_letter(host_text)) {
      if (!host_text.empty()) {
        auto host = parse_host(host_text, true);
        if (!host) return false;
        if (*host != "localhost") url.host = *host;
      }
      rest.remove_prefix(end);
    }
  }
  parse_query_and_fragment(rest, url);
  url.path = parse_path(rest, true);
  // The older spelling with a bar is normalised when the letter is the whole first segment:
  // "/C|/x" becomes "/C:/x".
  if (url.path.size() >= 3 && windows_drive_letter(std::string_view(url.path).substr(1, 2)) &&
      (url.path.size() == 3 || url.path[3] == '/')) {
    url.path[2] = ':';
  }
  return true;
}

}  // namespace

// Unlike percent_decode, one malformed escape refuses the whole text: "%zz" gives nothing. The
// result may hold any bytes, NUL included.
std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  // A host that is set but empty still writes the two slashes, as file URLs need.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without a host, a path starting with two slashes would be read back as an authority. The
    // added "/." prevents that, and parse_path drops it again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// `base` may be null, in which case text without a scheme is refused. Backslashes count as slashes
// wherever the scheme is special, and a relative reference takes on the scheme of its base.
std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
  std::size_t first = 0, last = raw.size();
  while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
  std::string cleaned;
  for (char c : raw.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view rest = cleaned;

  Url url;
  std::optional<std::string> scheme = take_scheme(rest);
  if (!scheme) {
    // Only absolute-path and scheme-relative references are resolved.
    if (base == nullptr || !base->special() || rest.empty() || !is_slash(rest[0], true)) return std::nullopt;
    url.scheme = base->scheme;
    if (rest.size() >= 2 && is_slash(rest[1], true)) {
      // After two slashes a new authority follows, so just the scheme comes from the base.
      rest.remove_prefix(2);
    } else {
      // A reference with one slash keeps the base's whole authority but takes neither its path nor
      // its query or fragment.
      url.username = base->username;
      url.password = base->password;
      url.host = base->host;
      url.port = base->port;
      parse_query_and_fragment(rest, url);
      url.path = parse_path(rest, true);
      return url;
    }
  } else {
    url.scheme = *scheme;
    if (url.scheme == "file") {
      if (!parse_file(rest, url)) return std::nullopt;
      return url;
    }
  }
  bool special = url.special();

  // With a special scheme the number of slashes does not matter: none, one or several all lead to
  // the host.
  if (scheme && special) {
    while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
  } else if (scheme) {
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
    } else {
      parse_query_and_fragment(rest, url);
      if (rest.starts_with("/")) {
        url.path = parse_path(rest, false);
      } else {
        // No segments are split here, so dots stay as written, as in "mailto:a..b".
        url.path = encode(rest, EncodeSet::C0);  // opaque path
      }
      return url;
    }
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
  if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
  rest.remove_prefix(end);
  parse_query_and_fragment(rest, url);
  // A special URL gets at least "/" as its path, while another scheme with nothing after the host
  // keeps an empty one.
  if (special || !rest.empty()) url.path = parse_path(rest, special);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view text) {
    std::string plus(text);
    // Plus signs are replaced before the escapes are decoded, so an escaped plus survives:
    // "a%2Bb+c" becomes "a+b c".
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return decode_utf8_lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Empty items are skipped, so "a=1&&b" gives two pairs, the second with an empty value.
    // Repeated names are kept in their order.
    if (!item.empty()) {
      // The first '=' splits the item, so "k=a=b" has the value "a=b".
      std::size_t eq = item.find('=');
      pairs.emplace_back(decode(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace velto
