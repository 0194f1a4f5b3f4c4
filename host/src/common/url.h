// Web addresses parsed as browsers parse them (the WHATWG URL rules) for the
// schemes the host meets: the special ones (http, https, ws, wss, ftp, file)
// and opaque-host schemes such as our own `velto:`. Used wherever the host
// must agree with the page on what an address means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; nothing for hostless URLs
  std::optional<unsigned> port;     // nothing for the scheme's default
  std::string path;                 // serialised path (opaque or "/"-joined)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;
};

// Parses `input` as an absolute URL, or relative to `base` when given.
// Nothing when the address does not parse (a browser's "Invalid URL").
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Percent-decodes to bytes; nothing when a '%' lacks two hex digits after it.
std::optional<std::string> percent_decode_strict(std::string_view text);

// application/x-www-form-urlencoded pairs of a query (without its '?').
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace velto
