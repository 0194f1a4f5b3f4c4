// Reading a file that must lie inside a base folder, opened race-free: the
// kernel resolves the path beneath the base, so a symbolic link swapped in
// between a check and the open cannot lead outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace velto::sys {

enum class BeneathError { None, Outside, System };

struct BeneathRead {
  BeneathError error = BeneathError::None;
  std::string message;  // the system's text for BeneathError::System
  std::vector<std::uint8_t> bytes;
};

// Reads up to `length` bytes from `offset` of the regular file `relative`
// (already split into plain names, joined by '/') under `base`.
BeneathRead read_beneath(const std::string& base, const std::string& relative, std::uint64_t offset,
                         std::uint32_t length);

}  // namespace velto::sys
