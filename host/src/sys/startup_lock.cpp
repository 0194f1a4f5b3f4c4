/*
 * Picks a per-user lock file and holds flock(2) on it through an owned descriptor, so the lock's
 * life is that of the StartupLock object.
 */
#include "sys/startup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velto::sys {

std::filesystem::path startup_lock_path(std::string_view name) {
  std::string file(name);
  file += ".lock";
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return std::filesystem::path(runtime_dir) / file;
  }
  // /tmp is shared between users, so the user id keeps their lock files apart.
  return std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()) + ".lock");
}

Result<StartupLock> StartupLock::acquire(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by exec.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(std::strerror(errno));
  UniqueFd owned = UniqueFd::adopt(fd);
  while (::flock(owned.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return make_error(std::strerror(errno));
  }
  return StartupLock(std::move(owned));
}

void StartupLock::release() {
  if (!fd_.valid()) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace velto::sys
