// The shared state registered at start-up, one instance of each for the
// life of the process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace velto::lib {

// Native web panes over application windows, keyed by pane id.
struct WebPaneRegistry {
  std::mutex mutex;
};

// The OCR worker process; none runs until the first request.
struct LocalOcr {
  std::mutex mutex;
};

// Limits of the streamer's upstream HTTP client.
struct StreamerHttpClient {
  long connect_timeout_seconds = 10;
  long request_timeout_seconds = 30;
};

// The loopback streaming server: not listening until first use.
struct LocalStreamerState {
  std::mutex mutex;
  StreamerHttpClient http;
  std::string server_key;  // 64 lowercase hex characters
  bool listening = false;

  // Fails when the system's random source cannot give the server key.
  [[nodiscard]] static Result<std::shared_ptr<LocalStreamerState>> create();
};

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

}  // namespace velto::lib
