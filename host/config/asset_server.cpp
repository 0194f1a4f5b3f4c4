/*
 * Answers a request for an embedded file with status, headers and body. asset_response drives the
 * path: resolve_asset normalises the request through asset_lookup_key and tries candidate names in
 * the table, then decompress_entry unpacks the match. HTML pages go on through prepare_html_page,
 * which yields both the body and the policy header sent with it. Failures become a 404 or 500
 * response, not an error for the caller.
 */
#include "config/asset_server.h"

#include <brotli/decode.h>

#include "common/log.h"
#include "config/app_config.h"
#include "config/csp.h"

namespace velto::config {
namespace {

// Returns -1 for a character that is no hex digit, which the caller tests before combining two
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by the number of continuation bytes, this refuses overlong forms: the bytes C0 AF
    // decode to 0x2f, below the minimum 0x80 for two bytes. Surrogates and values past 0x10ffff
    // are refused too.
    if (code < kMinimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Only the last segment is searched for a dot: "notes/42" and "v1.2/notes" count as routes,
// "notes/app.js" does not.
bool is_route_like(std::string_view key) {
  if (key == "assets" || key.starts_with("assets/")) return false;
  std::size_t slash = key.rfind('/');
  std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> asset_lookup_key(std::string_view request_path) {
  // Cutting comes before decoding, so an escaped "%3F" stays part of the name instead of starting
  // a query.
  std::size_t cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);

  std::string decoded;
  decoded.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c != '%') {
      decoded.push_back(c);
      continue;
    }
    // Both digits must lie inside the path: "%4" fails here, while "%41" has its last digit at i +
    // 2 = 2, below the size of 3.
    if (i + 2 >= request_path.size()) return std::nullopt;
    int hi = hex_value(request_path[i + 1]);
    int lo = hex_value(request_path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the decoded bytes, since escapes such as "%00" or "%FF" look harmless before
  // decoding.
  if (decoded.find('\0') != std::string::npos || !valid_utf8(decoded)) return std::nullopt;
  if (decoded.empty()) return std::string("index.html");
  if (decoded.front() == '/') decoded.erase(0, 1);
  // Reached with an empty key when the path was "//" or "%2F": the single slash left after the
  // steps above has just been erased.
  if (decoded.empty()) return std::string("index.html");
  return decoded;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::optional<std::string> key = asset_lookup_key(request_path);
  if (!key) return nullptr;
  // The order decides which file wins: for "settings" the table is asked for "/settings",
  // "/settings.html", "/settings/index.html" and, as this is a route, "/index.html".
  std::vector<std::string> candidates = {*key, *key + ".html", *key + "/index.html"};
  if (is_route_like(*key)) candidates.emplace_back("index.html");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const AssetEntry* entry = table.find("/" + candidates[i])) return entry;
    if (i + 1 < candidates.size()) {
      log::debug("asset " + candidates[i] + " not found, trying " + candidates[i + 1]);
    }
  }
  log::debug("asset " + *key + " not found");
  return nullptr;
}

std::optional<std::string> decompress_entry(const AssetEntry& entry) {
  std::string plain(entry.plain_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A longer stream fails
  // in the decoder, a shorter one fails the size comparison.
  std::size_t decoded_size = plain.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded_size,
                                                       reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.plain_size) return std::nullopt;
  return plain;
}

AssetResponse asset_response(const AssetTable& table, std::string_view request_path, std::string_view policy,
                             const std::function<std::string()>& make_nonce) {
  AssetResponse response;
  // Set before the lookup so that the 404 and 500 responses carry it too.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAssetOrigin));
  const AssetEntry* entry = resolve_asset(table, request_path);
  if (entry == nullptr) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Not found";
    return response;
  }
  std::optional<std::string> body = decompress_entry(*entry);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Corrupt embedded file";
    return response;
  }
  response.content_type = std::string(entry->content_type);
  if (entry->path.ends_with(".html")) {
    PreparedPage page =
        prepare_html_page(std::move(*body), policy, table.script_hashes, table.page_hashes(entry->path), make_nonce);
    response.body = std::move(page.body);
    response.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
  } else {
    response.body = std::move(*body);
  }
  return response;
}

}  // namespace velto::config
