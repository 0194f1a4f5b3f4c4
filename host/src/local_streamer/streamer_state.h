// The shared state of the loopback media streamer: the server key, the
// registered streams with their chunk caches, the port once the server runs,
// and the module's own event loop with its HTTP client. Registrations and
// unregistrations come from command threads; connections and upstream
// fetches run on the loop's one thread. One lock guards the maps and is held
// only for map work, never across a wait.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "desktop/app.h"
#include "local_streamer/curl_driver.h"
#include "local_streamer/upstream_checks.h"

namespace velto::local_streamer {

inline constexpr std::size_t kMaxStreams = 4;

// One chunk's bytes, shared by the cache and every answer that writes them.
using Chunk = std::shared_ptr<const std::string>;

// The address the upstream's redirects last led to. Read and written on the
// loop's thread only, between waits, so it needs no lock of its own.
struct ResolvedUrl {
  std::optional<std::string> url;
  bool credentials = false;  // whether authorization and cookie may go there
};

// What a registration fixes; requests take it as their snapshot.
struct StreamSource {
  std::string url;
  std::map<std::string, std::string> headers;
  std::string filename;
  std::optional<std::uint64_t> size;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> expires_at;
  std::shared_ptr<ResolvedUrl> resolved = std::make_shared<ResolvedUrl>();
};
using StreamCopy = std::shared_ptr<const StreamSource>;

// A chunk being fetched: its readers wait on `ready` until `result` is set.
struct PendingChunk {
  explicit PendingChunk(asio::io_context& io) : ready(io, asio::steady_timer::time_point::max()) {}
  asio::steady_timer ready;
  std::optional<Result<Chunk>> result;
};

struct DirectStream {
  StreamCopy source;
  std::optional<std::string> doc_id;
  std::string window;                         // the page that registered it
  std::optional<std::uint64_t> learned_size;  // taught by the upstream when none was registered
  std::unordered_map<std::uint64_t, Chunk> cache;
  std::deque<std::uint64_t> order;  // oldest first
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingChunk>> in_flight;
};

struct RegisterRequest {
  std::string url;
  std::string filename;
  std::optional<std::uint64_t> size;
  std::map<std::string, std::string> headers;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> doc_id;
  std::optional<std::string> content_type;
};

struct Registration {
  std::string stream_id;
  std::string local_url;
  std::optional<std::uint64_t> expires_at;
};

class LocalStreamerState {
 public:
  // Fails when the random source cannot give the server key, or curl no client.
  [[nodiscard]] static Result<std::shared_ptr<LocalStreamerState>> create();
  ~LocalStreamerState();
  LocalStreamerState(const LocalStreamerState&) = delete;
  LocalStreamerState& operator=(const LocalStreamerState&) = delete;

  // Checks the request, starts the server on first use, and registers the
  // stream for `window` (or renews the one its docId names).
  [[nodiscard]] Result<Registration> register_stream(const RegisterRequest& request, const std::string& window);
  // Forgets a stream and its document's entry; no-op for an unknown id.
  void unregister(const std::string& stream_id);
  // The page of `window` is gone (reloaded, navigated or destroyed): its streams go too.
  void drop_window_streams(const std::string& window);

  // Test builds only: what lets the streamer reach the tests' stand-ins.
  void set_test_upstream_policy(TestUpstreamPolicy policy);

  // The loopback server's port, starting it when it is not running yet.
  [[nodiscard]] Result<std::uint16_t> ensure_started();

  const std::string& server_key() const { return server_key_; }
  std::size_t stream_count();

  // What the loop's tasks share (used on the loop thread).
  asio::io_context& io() { return *io_; }
  CurlDriver& curl() { return *curl_; }
  std::mutex& mutex() { return mutex_; }
  // Under mutex(): the registered streams by id.
  std::unordered_map<std::string, DirectStream>& streams() { return streams_; }
  // Loop thread only: open client connections, closed at shutdown.
  std::unordered_set<asio::ip::tcp::socket*>& connections() { return connections_; }
  bool stopping() const { return stopping_; }
  // Loop thread only: the accept loop's listener while it runs.
  void set_listener(asio::ip::tcp::acceptor* listener) { listener_ = listener; }

 private:
  using StreamMap = std::unordered_map<std::string, DirectStream>;
  LocalStreamerState() = default;
  void stop_loop();
  // Under mutex_: removes a stream and the document entry that names it.
  StreamMap::iterator erase_stream(StreamMap::iterator stream);

  std::string server_key_;
  std::mutex mutex_;
  StreamMap streams_;
  std::unordered_map<std::string, std::string> doc_streams_;   // document id -> stream id
  std::unordered_map<std::string, std::uint64_t> page_loads_;  // window -> loads seen
  std::optional<std::uint16_t> port_;
  LoopbackAllowance allowance_;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<CurlDriver> curl_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread loop_;
  std::unordered_set<asio::ip::tcp::socket*> connections_;
  asio::ip::tcp::acceptor* listener_ = nullptr;
  bool stopping_ = false;
};

// Creates the initial state and registers it; fails as create() does.
[[nodiscard]] Result<void> register_local_streamer_state(desktop::AppBuilder& builder);

}  // namespace velto::local_streamer
