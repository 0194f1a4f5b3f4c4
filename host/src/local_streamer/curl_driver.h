// The streamer's HTTP client: one curl multi handle driven by the module's
// Asio loop (curl's socket and timer callbacks become waits on that loop),
// so upstream requests and the loopback connections share one thread and no
// request ever blocks it. Everything here runs on that loop's thread.
#pragma once

#include <curl/curl.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "local_streamer/upstream_checks.h"

namespace velto::local_streamer {

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{30};

// How long a request may take: a chunk or probe must be whole within the
// total limit; a relay may run for as long as bytes keep coming.
enum class TimeLimit { Total, Stall };

struct UpstreamRequest {
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value"
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  TimeLimit limit = TimeLimit::Total;
};

struct UpstreamHead {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased, last wins
  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

class CurlDriver;

// One upstream request. Its body is read piece by piece; while nobody reads,
// at most kBodyHighWater bytes wait and curl is paused.
class Transfer {
 public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The final response head (after any 1xx), or the request's error.
  asio::awaitable<Result<void>> head();
  const UpstreamHead& response() const { return head_; }

  // The next piece of the body (valid until the next call), empty at its
  // end, or the error that cut it.
  asio::awaitable<Result<std::string_view>> next_piece();

  // Appends the body's bytes from offset `skip` on straight to `out` (no
  // copy in between) until it holds `limit` bytes or the body ends.
  asio::awaitable<Result<void>> collect(std::string& out, std::uint64_t skip, std::uint64_t limit);

  // Ends the request early; later reads give nothing.
  void cancel();

 private:
  friend class CurlDriver;
  explicit Transfer(CurlDriver& driver) : driver_(driver) {}

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  void wake();
  void finish(CURLcode code);
  void arm_stall();
  asio::awaitable<void> wait_for_change();

  CurlDriver& driver_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  TimeLimit limit_ = TimeLimit::Total;
  bool via_proxy_ = false;
  bool refused_address_ = false;
  bool stalled_ = false;
  bool paused_ = false;
  bool finished_ = false;
  bool head_done_ = false;
  CURLcode result_ = CURLE_OK;
  UpstreamHead head_;
  UpstreamHead block_;  // the header block being read
  struct Collector {
    std::string* out;
    std::uint64_t skip;
    std::uint64_t limit;
    std::uint64_t seen = 0;
    bool done = false;
  };
  // Takes what it wants of `data`; false once it holds all it asked for.
  bool feed(std::string_view data);
  std::optional<Collector> collector_;
  std::string pending_;
  std::string delivered_;
  std::unique_ptr<asio::steady_timer> signal_;
  std::unique_ptr<asio::steady_timer> stall_;
};

class CurlDriver {
 public:
  // Fails when curl cannot give a multi handle.
  [[nodiscard]] static Result<std::unique_ptr<CurlDriver>> create(asio::io_context& io);
  ~CurlDriver();

  // Starts a request; its head and body are awaited on the returned transfer.
  std::shared_ptr<Transfer> start(const UpstreamRequest& request);

  // Test builds only: stand-ins on loopback, their names and their TLS.
  void set_test_policy(TestUpstreamPolicy policy);
  void set_own_port(std::uint16_t port) { allowance_.own_port = port; }
  const LoopbackAllowance& allowance() const { return allowance_; }

  // Ends every request (with an error to its reader), for shutdown.
  void cancel_all();

  std::size_t requests_started() const { return requests_started_; }

 private:
  friend class Transfer;
  struct Watch;
  explicit CurlDriver(asio::io_context& io, CURLM* multi);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open_socket(void* transfer, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t fd);

  void watch(curl_socket_t fd, int what);
  void arm(curl_socket_t fd, bool readable);
  void act(curl_socket_t fd, int mask);
  void collect_done();
  void remove(Transfer& transfer);

  asio::io_context& io_;
  CURLM* multi_;
  asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::unique_ptr<asio::ip::tcp::socket>> owned_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::unordered_map<CURL*, Transfer*> transfers_;
  LoopbackAllowance allowance_;
  curl_slist* resolve_ = nullptr;
  std::string ca_file_;
  std::size_t requests_started_ = 0;
  bool stopped_ = false;
};

}  // namespace velto::local_streamer
