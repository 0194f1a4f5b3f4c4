/*
 * Runs libcurl's multi interface on an asio event loop. CurlDriver turns curl's socket and timer
 * callbacks into asio waits, and a wait that fires goes through act(), which lets curl proceed and
 * then collects finished transfers. A Transfer buffers what the header and body callbacks receive
 * and wakes the coroutine reading it through a timer used as a signal. head() yields the response
 * head, and the body comes through collect() or next_piece(). None of the state is locked, so
 * callbacks, coroutines and callers must all run on the one loop thread.
 */
#include "local_streamer/curl_driver.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <cstring>

#include "common/url.h"
#include "local_streamer/http_wire.h"

namespace velto::local_streamer {
namespace {

// What waits unread before curl is paused; a reader that keeps up never sees it.
constexpr std::size_t kBodyHighWater = 256 * 1024;
constexpr long kReceiveBuffer = 256 * 1024;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether `host` is covered by a no_proxy list, as curl reads one.
bool no_proxy_covers(std::string_view list, std::string_view host) {
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    std::string_view entry =
        trim_space(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty()) {
      const std::string name = ascii_lower(entry);
      if (host == name) return true;
      // A suffix counts only at a label boundary: the entry "example.com" covers "a.example.com"
      // but not "badexample.com".
      if (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.') return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The proxy a request to `url` goes through, read from the environment the
// way curl reads it; set explicitly so that curl and the address guard agree.
std::string proxy_for(const std::string& url_text) {
  std::optional<Url> url = parse_url(url_text);
  if (!url || !url->host) return "";
  std::string no_proxy = env("no_proxy");
  if (no_proxy.empty()) no_proxy = env("NO_PROXY");
  if (no_proxy_covers(no_proxy, *url->host)) return "";
  std::string proxy = url->scheme == "https" ? env("https_proxy") : env("http_proxy");
  if (proxy.empty() && url->scheme == "https") proxy = env("HTTPS_PROXY");
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  return proxy;
}

std::optional<long> status_of(std::string_view line) {
  // "HTTP/1.1 206 Partial Content", "HTTP/2 200"
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; i++) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

}  // namespace

// One descriptor that curl wants watched, reached through either `own` or `foreign`. The id tells
// this watch from a later one on the same descriptor number, and `reading` and `writing` mark
// waits already pending, so that no direction is waited on twice.
struct CurlDriver::Watch {
  asio::ip::tcp::socket* own = nullptr;                     // a socket we opened for curl
  std::unique_ptr<asio::posix::stream_descriptor> foreign;  // one curl made itself (its resolver's)
  std::uint64_t id = 0;
  int mask = 0;
  bool reading = false;
  bool writing = false;

  template <typename Handler>
  void async_wait(bool readable, Handler handler) {
    if (own != nullptr) {
      own->async_wait(readable ? asio::socket_base::wait_read : asio::socket_base::wait_write, std::move(handler));
    } else {
      foreign->async_wait(readable ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                          std::move(handler));
    }
  }
  void cancel() {
    asio::error_code ignored;
    if (own != nullptr) {
      own->cancel(ignored);
    } else {
      foreign->release();  // curl closes its own descriptor
    }
  }
};

// The handle must leave the multi before it is cleaned up, and the header list is freed last
// because curl refers to it without copying. This calls into the driver, so a transfer with a
// handle must be destroyed before its driver.
Transfer::~Transfer() {
  if (easy_ != nullptr) {
    driver_.remove(*this);
    curl_easy_cleanup(easy_);
  }
  curl_slist_free_all(header_list_);
}

// Cancelling the timer completes the wait in wait_for_change(). With no one waiting it does
// nothing and is not remembered, so readers must test the flags before each wait.
void Transfer::wake() { signal_->cancel(); }

asio::awaitable<void> Transfer::wait_for_change() {
  // A deadline that never comes leaves cancellation as the way to wake, and as_tuple returns the
  // resulting error as a value instead of throwing it into the reader.
  signal_->expires_at(asio::steady_timer::time_point::max());
  co_await signal_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Restarts the silence limit when headers or body bytes arrive or a paused read resumes. Setting a
// new expiry aborts the pending wait, whose handler returns on the error.
void Transfer::arm_stall() {
  if (limit_ != TimeLimit::Stall || finished_) return;
  stall_->expires_after(kRequestTimeout);
  stall_->async_wait([this](const asio::error_code& error) {
    if (error || finished_) return;
    // Set before cancel(), so that a reader reports a stall and not the abort code finish()
    // records.
    stalled_ = true;
    cancel();
  });
}

void Transfer::finish(CURLcode code) {
  if (finished_) return;
  finished_ = true;
  result_ = code;
  if (stall_) stall_->cancel();
  wake();
}

void Transfer::cancel() {
  if (finished_) return;
  driver_.remove(*this);
  finish(CURLE_ABORTED_BY_CALLBACK);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  transfer->arm_stall();
  if (line.starts_with("HTTP/")) {
    transfer->block_ = {};
    transfer->block_.status = status_of(line).value_or(0);
  } else if (trim_space(line).empty()) {
    // An empty line ends a block. Only the first block with a status of 200 or more becomes the
    // head: a 1xx block is dropped, and trailers after the body, having no status line, leave the
    // head alone.
    if (transfer->block_.status >= 200 && !transfer->head_done_) {
      transfer->head_ = std::move(transfer->block_);
      transfer->head_done_ = true;
      transfer->wake();
    }
    transfer->block_ = {};
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer->block_.headers[ascii_lower(trim_space(line.substr(0, colon)))] =
        std::string(trim_space(line.substr(colon + 1)));
  }
  return length;
}

// Copies the wanted window of the body. With skip 100 and limit 50, a first piece of 120 bytes
// gives from = 100 and adds 20 bytes; a next piece of 64 starts past the skip and adds the
// remaining 30, which sets done. The limit is measured on the size of `out`, so bytes already
// there count towards it.
bool Transfer::feed(std::string_view data) {
  Collector& c = *collector_;
  const std::uint64_t start = c.seen;
  c.seen += data.size();
  if (c.seen > c.skip) {
    const std::uint64_t from = c.skip > start ? c.skip - start : 0;
    c.out->append(data.substr(from, c.limit - c.out->size()));
  }
  c.done = c.out->size() >= c.limit;
  return !c.done;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  if (transfer->collector_) {
    transfer->arm_stall();
    const bool wants_more = transfer->feed(std::string_view(data, length));
    if (!wants_more) transfer->wake();
    return wants_more ? length : 0;  // 0 ends the request: all that was wanted is here
  }
  if (transfer->pending_.size() >= kBodyHighWater) {
    // A paused write consumes nothing: curl hands the same bytes over again once resumed, so they
    // are not appended here.
    transfer->paused_ = true;
    if (transfer->stall_) transfer->stall_->cancel();  // waiting on our reader is no stall of the upstream
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer->pending_.append(data, length);
  transfer->arm_stall();
  transfer->wake();
  return length;
}

asio::awaitable<Result<void>> Transfer::head() {
  while (true) {
    // Tested before finished_, so that a short response that has already completed still yields
    // its head.
    if (head_done_) co_return Result<void>{};
    if (finished_) {
      if (refused_address_) co_return make_error("upstream address is not allowed");
      if (stalled_) co_return make_error("upstream stalled");
      if (result_ == CURLE_OK) co_return make_error("upstream request failed");
      co_return make_error(curl_easy_strerror(result_));
    }
    co_await wait_for_change();
  }
}

asio::awaitable<Result<void>> Transfer::collect(std::string& out, std::uint64_t skip, std::uint64_t limit) {
  collector_ = Collector{&out, skip, limit};
  // Drops the collector on every way out, the coroutine's destruction included, so that on_body()
  // cannot write to the caller's `out` afterwards.
  struct Detach {
    std::optional<Collector>& collector;
    ~Detach() { collector.reset(); }
  } detach{collector_};
  if (!pending_.empty()) {
    feed(pending_);
    pending_.clear();
  }
  if (paused_ && !finished_ && !collector_->done) {
    // Cleared before the call because curl may run on_body() inside curl_easy_pause() with the
    // held bytes, and that may set it again. collect_done() then picks up any completion queued
    // meanwhile.
    paused_ = false;
    arm_stall();
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    driver_.collect_done();
  }
  while (true) {
    // Comes before the error test: on_body() ends a satisfied request by returning 0, which curl
    // reports as a write error although all the wanted bytes are here.
    if (collector_->done) {
      cancel();
      co_return Result<void>{};
    }
    if (finished_) {
      if (result_ == CURLE_OK) co_return Result<void>{};
      if (stalled_) co_return make_error("upstream stalled");
      co_return make_error(curl_easy_strerror(result_));
    }
    co_await wait_for_change();
  }
}

asio::awaitable<Result<std::string_view>> Transfer::next_piece() {
  while (true) {
    if (!pending_.empty()) {
      // The returned view points into delivered_ and is valid until the next call, which may swap
      // the buffers again. Buffered bytes go out before an error is reported, and an empty view
      // means the body ended normally.
      delivered_.swap(pending_);
      pending_.clear();
      if (paused_ && !finished_) {
        paused_ = false;
        arm_stall();
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        driver_.collect_done();
      }
      co_return std::string_view(delivered_);
    }
    if (finished_) {
      if (result_ == CURLE_OK) co_return std::string_view();
      if (stalled_) co_return make_error("upstream stalled");
      co_return make_error(curl_easy_strerror(result_));
    }
    co_await wait_for_change();
  }
}

Result<std::unique_ptr<CurlDriver>> CurlDriver::create(asio::io_context& io) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return make_error(std::string("curl_global_init: ") + curl_easy_strerror(global));
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return make_error("curl_multi_init failed");
  return std::unique_ptr<CurlDriver>(new CurlDriver(io, multi));
}

CurlDriver::CurlDriver(asio::io_context& io, CURLM* multi) : io_(io), multi_(multi), timer_(io) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlDriver::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlDriver::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlDriver::~CurlDriver() {
  // Transfers leave first, then curl_multi_cleanup() closes idle connections through
  // on_close_socket(), which still needs watches_ and owned_. The maps and the resolve list are
  // released after that.
  cancel_all();
  curl_multi_cleanup(multi_);
  watches_.clear();
  owned_.clear();
  curl_slist_free_all(resolve_);
}

void CurlDriver::set_test_policy(TestUpstreamPolicy policy) {
  const std::uint16_t own = allowance_.own_port;
  allowance_ = std::move(policy.allowance);
  allowance_.own_port = own;
  curl_slist_free_all(resolve_);
  resolve_ = nullptr;
  for (const std::string& entry : policy.resolve) resolve_ = curl_slist_append(resolve_, entry.c_str());
  ca_file_ = std::move(policy.ca_file);
}

std::shared_ptr<Transfer> CurlDriver::start(const UpstreamRequest& request) {
  std::shared_ptr<Transfer> transfer(new Transfer(*this));
  // Both timers must exist before finish() can be called, since it cancels and wakes through them.
  // A failed start returns a transfer that is already finished, so the caller meets the error in
  // head().
  transfer->signal_ = std::make_unique<asio::steady_timer>(io_);
  transfer->stall_ = std::make_unique<asio::steady_timer>(io_);
  transfer->limit_ = request.limit;
  CURL* easy = stopped_ ? nullptr : curl_easy_init();
  if (easy == nullptr) {
    transfer->finish(CURLE_OUT_OF_MEMORY);
    return transfer;
  }
  transfer->easy_ = easy;
  for (const std::string& line : request.header_lines) {
    transfer->header_list_ = curl_slist_append(transfer->header_list_, line.c_str());
  }
  const std::string proxy = proxy_for(request.url);
  transfer->via_proxy_ = !proxy.empty();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Set even when no proxy applies, because an empty value stops curl from consulting the
  // environment itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // A proxy's reply to CONNECT, a 200 on success, would otherwise reach on_header() and be taken
  // for the upstream's head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
  // Total bounds the whole request inside curl. Stall sets no such bound and relies on
  // arm_stall(), so a long stream may run on while data keeps coming.
  if (request.limit == TimeLimit::Total) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout.count() * 1000));
  }
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list_);
  if (request.range) {
    const std::string range = std::to_string(request.range->first) + "-" + std::to_string(request.range->second);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by curl
  }
  if (resolve_ != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_);
  if (!ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlDriver::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlDriver::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  transfers_[easy] = transfer.get();
  requests_started_++;
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    transfers_.erase(easy);
    transfer->finish(CURLE_FAILED_INIT);
    return transfer;
  }
  transfer->arm_stall();
  return transfer;
}

void CurlDriver::remove(Transfer& transfer) {
  if (transfer.easy_ == nullptr) return;
  // The map entry tells whether the handle is still in the multi, so one that collect_done() has
  // already taken out is not removed twice.
  if (transfers_.erase(transfer.easy_) > 0) curl_multi_remove_handle(multi_, transfer.easy_);
}

void CurlDriver::cancel_all() {
  // Set first, so that curl's callbacks during the removals cannot start new watches or timers.
  stopped_ = true;
  std::vector<Transfer*> all;
  for (auto& [easy, transfer] : transfers_) all.push_back(transfer);
  for (Transfer* transfer : all) transfer->cancel();
  // Nothing of curl's may keep the loop running: idle connections and timers included.
  for (auto& [fd, watch] : watches_) watch->cancel();
  watches_.clear();
  timer_.cancel();
}

void CurlDriver::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto found = transfers_.find(message->easy_handle);
    if (found == transfers_.end()) continue;
    Transfer* transfer = found->second;
    // Read before curl_multi_remove_handle(), which invalidates the message.
    const CURLcode code = message->data.result;
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, transfer->easy_);
    transfer->finish(code);
  }
}

void CurlDriver::act(curl_socket_t fd, int mask) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, mask, &running);
  collect_done();
}

int CurlDriver::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* driver = static_cast<CurlDriver*>(self);
  // A negative timeout is curl's request to drop the timer. A timeout of 0 still goes through the
  // loop, since curl must not be re-entered from its own callback.
  if (timeout_ms < 0 || driver->stopped_) {
    driver->timer_.cancel();
    return 0;
  }
  driver->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  driver->timer_.async_wait([driver](const asio::error_code& error) {
    if (!error) driver->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

int CurlDriver::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<CurlDriver*>(self)->watch(fd, what);
  return 0;
}

void CurlDriver::watch(curl_socket_t fd, int what) {
  static std::uint64_t next_id = 0;
  if (stopped_ && what != CURL_POLL_REMOVE) return;
  auto found = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found != watches_.end()) {
      found->second->cancel();
      watches_.erase(found);
    }
    return;
  }
  if (found == watches_.end()) {
    auto created = std::make_unique<Watch>();
    created->id = ++next_id;
    if (auto own = owned_.find(fd); own != owned_.end()) {
      created->own = own->second.get();
    } else {
      asio::error_code error;
      created->foreign = std::make_unique<asio::posix::stream_descriptor>(io_);
      created->foreign->assign(fd, error);
      if (error) return;
    }
    found = watches_.emplace(fd, std::move(created)).first;
  }
  found->second->mask = what;
  if (what & CURL_POLL_IN) arm(fd, true);
  if (what & CURL_POLL_OUT) arm(fd, false);
}

void CurlDriver::arm(curl_socket_t fd, bool readable) {
  auto found = watches_.find(fd);
  if (found == watches_.end()) return;
  Watch& watch = *found->second;
  bool& waiting = readable ? watch.reading : watch.writing;
  if (waiting) return;
  waiting = true;
  // An asio wait fires once, so it is renewed while the mask still asks for this direction. The
  // watch is looked up by descriptor and id each time, because act() may remove it or the number
  // may have passed to a new socket.
  watch.async_wait(readable, [this, fd, id = watch.id, readable](const asio::error_code& error) {
    auto again = watches_.find(fd);
    if (again == watches_.end() || again->second->id != id) return;
    (readable ? again->second->reading : again->second->writing) = false;
    if (error) return;
    act(fd, readable ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    again = watches_.find(fd);
    if (again == watches_.end() || again->second->id != id) return;
    if (again->second->mask & (readable ? CURL_POLL_IN : CURL_POLL_OUT)) arm(fd, readable);
  });
}

curl_socket_t CurlDriver::on_open_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(data);
  CurlDriver& driver = transfer->driver_;
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  asio::ip::tcp::endpoint endpoint;
  if (address->addrlen > endpoint.capacity()) return CURL_SOCKET_BAD;
  std::memcpy(endpoint.data(), &address->addr, address->addrlen);
  endpoint.resize(address->addrlen);
  // Runs after name resolution, so it judges the numeric address about to be connected to. With a
  // proxy that address is the proxy's own, so the check is applied to direct connections.
  if (!transfer->via_proxy_ && !connect_allowed(endpoint.address(), endpoint.port(), driver.allowance_)) {
    transfer->refused_address_ = true;
    return CURL_SOCKET_BAD;
  }
  auto socket = std::make_unique<asio::ip::tcp::socket>(driver.io_);
  asio::error_code error;
  socket->open(endpoint.protocol(), error);
  if (error) return CURL_SOCKET_BAD;
  const curl_socket_t fd = socket->native_handle();
  // The driver owns the socket because curl can keep a connection for reuse after the transfer
  // that opened it has gone.
  driver.owned_[fd] = std::move(socket);
  return fd;
}

int CurlDriver::on_close_socket(void* self, curl_socket_t fd) {
  auto* driver = static_cast<CurlDriver*>(self);
  // The watch goes before the socket, as its `own` pointer refers to it.
  if (auto watch = driver->watches_.find(fd); watch != driver->watches_.end()) {
    watch->second->cancel();
    driver->watches_.erase(watch);
  }
  if (auto own = driver->owned_.find(fd); own != driver->owned_.end()) {
    asio::error_code ignored;
    own->second->close(ignored);
    driver->owned_.erase(own);
  }
  return 0;
}

}  // namespace velto::local_streamer
