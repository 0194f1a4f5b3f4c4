// The shared state registered at start-up, one instance of each for the
// life of the process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/thread_pool.hpp>

#include "common/result.h"

namespace velto::lib {

// Native web panes over application windows, keyed by pane id.
struct WebPaneRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> owner_of_pane;  // pane id -> window label

  // Forgets every pane that window `label` owned.
  void close_panes_of_window(const std::string& label);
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

struct DirectStream {
  std::optional<std::string> doc_id;
};

// The loopback streaming server: not listening until first use.
struct LocalStreamerState {
  std::mutex mutex;
  StreamerHttpClient http;
  std::string server_key;  // 64 lowercase hex characters
  bool listening = false;
  std::unordered_map<std::string, DirectStream> streams;     // by stream id
  std::unordered_map<std::string, std::string> doc_streams;  // document id -> stream id

  // Forgets a stream and its document's index entry; no-op for an unknown id.
  void unregister(const std::string& stream_id);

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

}  // namespace velto::lib
