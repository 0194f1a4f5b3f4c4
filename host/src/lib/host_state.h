// The host's own shared state, registered at start-up after the modules'
// (web panes, OCR, streamer), one instance of each for the life of the
// process.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "desktop/app.h"

namespace velto::lib {

struct TraySettings {
  std::atomic<bool> minimize_to_tray{true};
};

// The last accepted deep link; the lock is held only to replace or take it.
class PendingDeepLink {
 public:
  explicit PendingDeepLink(std::optional<std::string> initial = std::nullopt) : link_(std::move(initial)) {}
  void replace(std::string link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> taken = std::move(link_);
    link_.reset();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
};

// The async runtime: workers for command tasks, and a separate pool for
// blocking file work so it never holds up a worker.
class AsyncRuntime {
 public:
  AsyncRuntime();
  ~AsyncRuntime();
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Registers TraySettings, PendingDeepLink (from the process's arguments,
// program first) and the async runtime, in that order.
void register_host_state(desktop::AppBuilder& builder, const std::vector<std::string>& args);

}  // namespace velto::lib
