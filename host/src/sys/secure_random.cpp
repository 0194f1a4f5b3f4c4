/*
 * Keeps asking getrandom(2) until the buffer is full, because one call may deliver fewer bytes
 * than requested, then writes each byte high half first: 0x3f becomes "3f".
 */
#include "sys/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velto::sys {

Result<std::string> random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      // Interrupted by a signal: ask again, keeping the bytes already gathered.
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0f]);
  }
  return hex;
}

}  // namespace velto::sys
