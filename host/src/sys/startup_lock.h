// Cross-process start-up lock: concurrent launches take turns through an
// exclusive flock(2) on a lock file. The kernel drops the lock when a holder
// dies, which is how an abandoned lock is recovered.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace velto::sys {

// Where the lock file for `name` lives: $XDG_RUNTIME_DIR/<name>.lock, or a
// per-user file under /tmp when no runtime directory is set.
std::filesystem::path startup_lock_path(std::string_view name);

class StartupLock {
 public:
  // Blocks without a time limit until the lock is held.
  [[nodiscard]] static Result<StartupLock> acquire(const std::filesystem::path& path);

  StartupLock(StartupLock&&) noexcept = default;
  StartupLock& operator=(StartupLock&&) noexcept = default;
  ~StartupLock() { release(); }

  bool held() const { return fd_.valid(); }
  void release();

 private:
  explicit StartupLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace velto::sys
