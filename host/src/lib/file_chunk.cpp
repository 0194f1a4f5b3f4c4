/*
 * Reads a byte range of a file below a base folder in two steps. check_chunk_request tests the
 * length and the path's text and returns a normalised path; read_file_chunk_blocking expects that
 * path and turns the outcome of the read into bytes or an error message.
 */
#include "lib/file_chunk.h"

#include "sys/file_beneath.h"

namespace velto::lib {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Splits at both separators and drops empty and inner "." parts: "a\b//./c" gives a, b, c. A ".."
// anywhere refuses the whole path instead of being resolved, so "a/../b" gives nothing.
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.empty() || separator(path.front())) return std::nullopt;                      // root, UNC and device paths
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return std::nullopt;  // "C:", "C:x"
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  bool first = true;
  // The bound includes path.size() so that a trailing separator yields one last empty part, which
  // is skipped; after the last part, start is size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
    } else if (!part.empty()) {
      components.emplace_back(part);
    }
    first = false;
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

Result<std::string> check_chunk_request(std::string_view path, std::uint64_t length) {
  // The limit itself is allowed: 8388608 passes and 8388609 fails.
  if (length > kMaxChunkLength) return make_error(kChunkTooLong);
  auto components = relative_components(path);
  if (!components) return make_error(kNotRelative);
  std::string joined;
  for (const std::string& part : *components) {
    if (!joined.empty()) joined += "/";
    joined += part;
  }
  return joined;
}

Result<std::vector<std::uint8_t>> read_file_chunk_blocking(const std::string& base, const std::string& relative,
                                                           std::uint64_t offset, std::uint32_t length) {
  sys::BeneathRead read = sys::read_beneath(base, relative, offset, length);
  switch (read.error) {
    case sys::BeneathError::None:
      // The move is needed because a member is not moved implicitly on return; without it the
      // whole chunk would be copied.
      return std::move(read.bytes);
    case sys::BeneathError::Outside:
      return make_error(kNotInside);
    case sys::BeneathError::System:
      break;
  }
  return make_error(read.message);
}

}  // namespace velto::lib
