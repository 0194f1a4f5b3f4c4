// The loopback server's side of HTTP/1.1: reading a request head, single
// byte ranges, which page origins get cross-origin lines, and the exact
// layout of every response head. Pure functions over text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::local_streamer {

inline constexpr std::size_t kMaxRequestHead = 16384;

struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased, values trimmed, last wins
};

// Where the head ends (just past its blank line) in what has been read so
// far, or nothing while it has not ended.
std::optional<std::size_t> find_head_end(std::string_view bytes);

// Nothing for bytes that are not UTF-8, a request line of fewer than two
// tokens, or a header line without ':'.
std::optional<RequestHead> parse_request_head(std::string_view bytes);

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // none: open to the end
};

// "bytes=<start>-[<end>]"; several ranges, suffix ranges and anything else
// give nothing.
std::optional<ByteRange> parse_byte_range(std::string_view value);

// Loopback origins and the host's own page origin.
bool is_allowed_origin(std::string_view origin);

// The stream key compared in time that depends on the lengths only.
bool keys_equal(std::string_view a, std::string_view b);

enum class Status : std::uint16_t {
  Ok = 200,
  NoContent = 204,
  PartialContent = 206,
  NotFound = 404,
  MethodNotAllowed = 405,
  RangeNotSatisfiable = 416,
  BadGateway = 502,
};

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// The whole head: status line, Connection, the cross-origin lines (Allow-
// Origin only for an allowed origin), the answer's own lines, a blank line.
std::string render_head(Status status, const HeaderLines& lines, const std::optional<std::string>& origin);

// Whole seconds since the epoch; 0 before it.
std::uint64_t now_unix_seconds();

// ASCII letters lower-cased, other bytes as they are.
std::string ascii_lower(std::string_view text);

// Without white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim_space(std::string_view text);

// An unsigned 64-bit decimal with an optional leading '+'.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace velto::local_streamer
