// Reading byte ranges of files inside the local data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velto::lib {

inline constexpr std::uint32_t kMaxChunkLength = 8 * 1024 * 1024;

inline constexpr const char* kChunkTooLong = "Chunk length must not exceed 8388608 bytes";
inline constexpr const char* kNotRelative = "Expected a path relative to the Velto local data directory";
inline constexpr const char* kNotInside = "Expected a file inside the Velto local data directory";

// The plain names of a relative path, with both separators; nothing when it
// is empty, rooted, has a drive or share prefix, begins with "." or holds "..".
std::optional<std::vector<std::string>> relative_components(std::string_view path);

// The checks that need no file access, then the path joined with '/'.
[[nodiscard]] Result<std::string> check_chunk_request(std::string_view path, std::uint64_t length);

// The file work: runs on the blocking pool.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_file_chunk_blocking(const std::string& base,
                                                                         const std::string& relative,
                                                                         std::uint64_t offset, std::uint32_t length);

}  // namespace velto::lib
