/*
 * Picks a MIME type for a file from its name first and its leading bytes second. A known extension
 * settles the matter without a look at the content. Otherwise the signatures are tried in turn,
 * then a text check, and what is left is reported as plain binary.
 */
#include "config/content_type.h"

#include <array>
#include <cstring>
#include <utility>

namespace velto::config {
namespace {

// Extensions must be written in lower case here, because the lookup folds only the path's side of
// the comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kByExtension{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".pfb", "application/x-font-type1"},
    {".bcmap", "application/octet-stream"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".xml", "application/xml"},
}};

bool starts_with(const std::uint8_t* bytes, std::size_t size, std::string_view magic) {
  return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

// Looser than a full UTF-8 check: it tests lead bytes, continuation bytes and truncation, but not
// overlong forms or surrogates. A NUL byte means binary, and empty input counts as text.
bool looks_like_utf8_text(const std::uint8_t* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    std::uint8_t c = bytes[i];
    if (c == 0) return false;
    // The lead byte's high bits give the number of bytes that follow: 0xe2 >> 4 is 0xe, so two
    // more are expected. A stray continuation byte such as 0x80 gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
    if (extra < 0) return false;
    if (i + static_cast<std::size_t>(extra) >= size) return false;  // truncated sequence
    for (int k = 1; k <= extra; ++k) {
      if ((bytes[i + static_cast<std::size_t>(k)] & 0xc0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view path, const std::uint8_t* bytes, std::size_t size) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot counts, so "a.tar.gz" is looked up as ".gz", which is not listed and falls
  // through to the signatures.
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& [known, type] : kByExtension) {
      if (ext.size() == known.size()) {
        bool same = true;
        for (std::size_t i = 0; i < ext.size(); ++i) {
          char a = ext[i];
          if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
          if (a != known[i]) {
            same = false;
            break;
          }
        }
        if (same) return type;
      }
    }
  }
  if (starts_with(bytes, size, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, size, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, size, "GIF8")) return "image/gif";
  // In a RIFF file bytes 4 to 7 hold a length, so the format name is compared at offset 8; the
  // size check keeps that read in bounds.
  if (size >= 12 && starts_with(bytes, size, "RIFF") && std::memcmp(bytes + 8, "WEBP", 4) == 0) return "image/webp";
  // The explicit length is needed because the signature starts with NUL: built from the bare
  // literal, the view would be empty and match any input.
  if (starts_with(bytes, size, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(bytes, size, "%PDF-")) return "application/pdf";
  // Comes after the signatures, as a PDF or GIF made up of text-like bytes would otherwise be
  // reported as plain text.
  if (looks_like_utf8_text(bytes, size)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace velto::config
