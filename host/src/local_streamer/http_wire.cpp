/*
 * Turns request bytes into parsed values and a chosen status back into head text for the loopback
 * server. find_head_end tells when enough bytes have arrived for parse_request_head, whose header
 * values can then go through parse_byte_range, is_allowed_origin and keys_equal; render_head lays
 * out the reply. The parsers report malformed input as an empty optional, so a caller has to test
 * each result before use. No state is kept between calls, and apart from the clock reading each
 * result depends on the arguments alone.
 */
#include "local_streamer/http_wire.h"

#include <algorithm>
#include <chrono>

#include "common/unicode_text.h"
#include "common/url.h"
#include "config/app_config.h"

namespace velto::local_streamer {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The switch has no default, so a compiler can warn when a new Status lacks a phrase; a value
// outside the enum falls through to an empty phrase.
std::string_view reason(Status status) {
  switch (status) {
    case Status::Ok:
      return "OK";
    case Status::NoContent:
      return "No Content";
    case Status::PartialContent:
      return "Partial Content";
    case Status::NotFound:
      return "Not Found";
    case Status::MethodNotAllowed:
      return "Method Not Allowed";
    case Status::RangeNotSatisfiable:
      return "Range Not Satisfiable";
    case Status::BadGateway:
      return "Bad Gateway";
  }
  return "";
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::size_t> find_head_end(std::string_view bytes) {
  std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // The 4 is the length of CR LF CR LF, so the result is also the offset of the first byte after
  // the head.
  return at + 4;
}

// Cuts the text before the blank line, then splits it at each CR LF. Without a blank line all of
// `bytes` counts as the head, and a trailing CR LF then leaves an empty last line, which is
// refused for want of a colon.
std::optional<RequestHead> parse_request_head(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? bytes : bytes.substr(0, end);
  // NUL is UTF-8 like any other code point (GLib's validator would refuse it).
  if (!valid_utf8(bytes)) return std::nullopt;
  RequestHead request;
  std::size_t line_start = 0;
  bool first = true;
  while (true) {
    std::size_t line_end = head.find("\r\n", line_start);
    std::string_view line =
        head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
    if (first) {
      std::vector<std::string_view> tokens;
      std::size_t i = 0;
      // Stops after two tokens, so whatever follows the target, such as the protocol version, is
      // neither stored nor checked.
      while (i < line.size() && tokens.size() < 2) {
        while (i < line.size() && is_space(line[i])) i++;
        std::size_t from = i;
        while (i < line.size() && !is_space(line[i])) i++;
        if (i > from) tokens.push_back(line.substr(from, i - from));
      }
      if (tokens.size() < 2) return std::nullopt;
      request.method = tokens[0];
      request.target = tokens[1];
      first = false;
    } else {
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      // Splits at the first colon only, so "Host: localhost:80" keeps its port in the value. Names
      // are lower-cased here because lookups in the map are exact.
      request.headers[ascii_lower(trim_space(line.substr(0, colon)))] = std::string(trim_space(line.substr(colon + 1)));
    }
    if (line_end == std::string_view::npos) break;
    line_start = line_end + 2;
  }
  return request;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and passes,
    // while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ByteRange> parse_byte_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  std::string_view set = value.substr(kUnit.size());
  if (set.find(',') != std::string_view::npos) return std::nullopt;
  std::size_t dash = set.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> start = parse_u64(set.substr(0, dash));
  // A suffix range such as "bytes=-500" ends here, because the text before its dash is empty.
  if (!start) return std::nullopt;
  std::string_view end_text = set.substr(dash + 1);
  if (end_text.empty()) return ByteRange{*start, std::nullopt};
  std::optional<std::uint64_t> end = parse_u64(end_text);
  if (!end) return std::nullopt;
  // The order of the two ends is not checked: "bytes=5-2" parses, and answer_range turns it down.
  return ByteRange{*start, *end};
}

bool is_allowed_origin(std::string_view origin) {
  // The page's own origin, exactly as WebKit sends it (no trailing "/").
  if (origin == config::kAssetOrigin) return true;
  std::optional<Url> url = parse_url(origin);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  // An origin is only scheme, host and port, so anything carrying a real path, query or fragment
  // is refused. The port is left open.
  if (url->path != "/" || url->query || url->fragment || !url->host) return false;
  const std::string& host = *url->host;
  if (host == "localhost" || host == "[::1]") return true;
  // The parser writes IPv4 hosts as four decimal numbers.
  return host.starts_with("127.") && std::count(host.begin(), host.end(), '.') == 3 &&
         host.find_first_not_of("0123456789.") == std::string::npos;
}

bool keys_equal(std::string_view a, std::string_view b) {
  std::size_t longer = std::max(a.size(), b.size());
  // Starting from the length difference keeps a key apart from the same key with NUL bytes added,
  // which the zero padding below would otherwise match.
  unsigned difference = static_cast<unsigned>(a.size() ^ b.size());
  // Runs over the longer length with no early exit, so the time taken does not show where the
  // first difference lies.
  for (std::size_t i = 0; i < longer; i++) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= x ^ y;
  }
  return difference == 0;
}

std::string render_head(Status status, const HeaderLines& lines, const std::optional<std::string>& origin) {
  std::string head;
  head.reserve(512);
  head += "HTTP/1.1 ";
  head += std::to_string(static_cast<unsigned>(status));
  head += ' ';
  head += reason(status);
  head += "\r\nConnection: close\r\n";
  if (origin && is_allowed_origin(*origin)) {
    head += "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
  }
  head +=
      "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Range\r\n"
      "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges, Content-Type\r\n";
  // Names and values are copied unescaped, so they must hold no CR or LF, which would begin a new
  // header line.
  for (const auto& [name, value] : lines) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

std::uint64_t now_unix_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace velto::local_streamer
