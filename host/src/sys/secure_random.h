// Bytes from the kernel's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace velto::sys {

// `count` random bytes written as 2*count lowercase hexadecimal characters.
[[nodiscard]] Result<std::string> random_hex(std::size_t count);

}  // namespace velto::sys
