// The shared state of the loopback media streamer, registered third at
// start-up.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "desktop/app.h"

namespace velto::local_streamer {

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

// Creates the initial state and registers it; fails as create() does.
[[nodiscard]] Result<void> register_local_streamer_state(desktop::AppBuilder& builder);

}  // namespace velto::local_streamer
