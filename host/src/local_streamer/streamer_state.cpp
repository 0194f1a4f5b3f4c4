/*
 * Builds the streamer's state, starts and stops its loop thread, and keeps the table of registered
 * streams. create() makes the event loop and the HTTP client, but nothing runs them until the
 * first registration calls ensure_started(). From then on, other threads change the client, the
 * listener and the connections only through tasks posted to the loop. The stream, document and
 * page-load maps are guarded by mutex_ instead.
 */
#include "local_streamer/streamer_state.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "local_streamer/stream_server.h"
#include "sys/secure_random.h"

namespace velto::local_streamer {
namespace {

constexpr const char* kDefaultContentType = "application/octet-stream";
constexpr const char* kRandomUnavailable = "OS cryptographic random source unavailable";

}  // namespace

Result<std::shared_ptr<LocalStreamerState>> LocalStreamerState::create() {
  auto key = sys::random_hex(32);
  if (!key) return make_error(kRandomUnavailable);
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<LocalStreamerState> state(new LocalStreamerState());
  state->server_key_ = std::move(key).value();
  state->io_ = std::make_unique<asio::io_context>(1);
  auto curl = CurlDriver::create(*state->io_);
  if (!curl) return make_error("the streamer's HTTP client could not be built: " + curl.error());
  state->curl_ = std::move(curl).value();
  return state;
}

LocalStreamerState::~LocalStreamerState() { stop_loop(); }

// The order matters: post the closing task, release the work guard, then join. The closing happens
// on the loop thread because the listener and the connection set have no lock. A loop that was
// never started skips all three.
void LocalStreamerState::stop_loop() {
  if (loop_.joinable()) {
    // Every wait on the loop ends: the listener, the connections and the upstream requests.
    asio::post(*io_, [this] {
      stopping_ = true;
      asio::error_code ignored;
      if (listener_ != nullptr) listener_->close(ignored);
      // Closing only queues the aborted waits, so no connection erases itself from the set while
      // this walks it.
      for (asio::ip::tcp::socket* socket : connections_) socket->close(ignored);
      curl_->cancel_all();
    });
    // While the guard exists run() does not return, and the join would wait forever.
    work_.reset();
    loop_.join();
  }
  // The client was built on the io_context, so it goes first.
  curl_.reset();
  io_.reset();
}

void LocalStreamerState::set_test_upstream_policy(TestUpstreamPolicy policy) {
  std::lock_guard lock(mutex_);
  // The new policy replaces the whole allowance, so the server's own port is carried over.
  const std::uint16_t own = allowance_.own_port;
  allowance_ = policy.allowance;
  allowance_.own_port = own;
  // Before the loop runs, no other thread uses the client and it can be set directly. Afterwards
  // the change is posted to the loop thread.
  if (!loop_.joinable()) {
    curl_->set_test_policy(std::move(policy));
    return;
  }
  asio::post(*io_, [this, policy = std::move(policy)]() mutable { curl_->set_test_policy(std::move(policy)); });
}

Result<std::uint16_t> LocalStreamerState::ensure_started() {
  {
    std::lock_guard lock(mutex_);
    // The lock is released again while binding, so two callers may both get this far. The second
    // check of port_ lets one of them win.
    if (port_) return *port_;
  }
  asio::ip::tcp::acceptor acceptor(*io_);
  // Port 0 lets the system choose a free port, which is read back from the bound socket below.
  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  asio::error_code error;
  acceptor.open(loopback.protocol(), error);
  if (!error) acceptor.bind(loopback, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return make_error("bind loopback streamer: " + error.message());
  const std::uint16_t port = acceptor.local_endpoint(error).port();
  if (error) return make_error("bind loopback streamer: " + error.message());
  std::lock_guard lock(mutex_);
  // Another registration started the server meanwhile: ours closes with `acceptor`.
  if (port_) return *port_;
  port_ = port;
  allowance_.own_port = port;
  // Keeps run() from returning whenever the loop has nothing to do.
  work_.emplace(io_->get_executor());
  // Queued ahead of the accept loop and before the thread starts.
  asio::post(*io_, [this, port] { curl_->set_own_port(port); });
  asio::co_spawn(*io_, run_accept_loop(*this, std::move(acceptor)), asio::detached);
  loop_ = std::thread([this] { io_->run(); });
  return port;
}

Result<Registration> LocalStreamerState::register_stream(const RegisterRequest& request, const std::string& window) {
  LoopbackAllowance allowance;
  std::uint64_t loads_seen = 0;
  {
    std::lock_guard lock(mutex_);
    allowance = allowance_;
    // A window not seen before starts at 0. If the count goes from 2 to 3 while this call runs,
    // the comparison further down refuses the registration.
    loads_seen = page_loads_[window];
  }
  // The checks come before the server starts, so a refused request opens no port.
  if (Result<void> url = check_upstream_url(request.url, allowance); !url) return std::move(url).take_error();
  if (Result<void> headers = check_upstream_headers(request.headers); !headers) return std::move(headers).take_error();
  if (Result<void> type = check_content_type(request.content_type.value_or(kDefaultContentType)); !type) {
    return std::move(type).take_error();
  }
  Result<std::uint16_t> port = ensure_started();
  if (!port) return std::move(port).take_error();

  // Built in full before the lock is taken. A new source also starts with an empty resolved
  // address, so a renewal does not reuse an earlier redirect.
  auto source = std::make_shared<StreamSource>();
  source->url = request.url;
  source->headers = request.headers;
  source->filename = request.filename;
  source->size = request.size;
  source->content_type = request.content_type;
  source->expires_at = request.expires_at;

  std::lock_guard lock(mutex_);
  // The page loaded again while this call ran: nobody is left to unregister the stream.
  if (page_loads_[window] != loads_seen) return make_error("the page that registered the stream has gone");
  std::string id;
  if (request.doc_id) {
    auto owned = doc_streams_.find(*request.doc_id);
    if (owned != doc_streams_.end() && streams_.contains(owned->second)) {
      // A renewal keeps the id, so the local URL the page already holds stays valid and now leads
      // to the new source.
      id = owned->second;
      DirectStream& stream = streams_[id];
      stream.source = std::move(source);
      stream.window = window;
      // The learned size and the chunks belong to the old source and must not be mixed with the
      // new one's bytes.
      stream.learned_size.reset();
      stream.cache.clear();
      stream.order.clear();
      stream.in_flight.clear();
    }
  }
  if (id.empty()) {
    // Only new ids count against the limit: with four streams registered a fifth is refused, but a
    // renewal still passes.
    if (streams_.size() >= kMaxStreams) return make_error("maximum number of active direct streams reached");
    auto made = sys::random_hex(16);
    if (!made) return make_error(kRandomUnavailable);
    id = std::move(made).value();
    // Also overwrites an entry whose stream no longer exists.
    if (request.doc_id) doc_streams_[*request.doc_id] = id;
    DirectStream stream;
    stream.source = std::move(source);
    stream.doc_id = request.doc_id;
    stream.window = window;
    streams_.emplace(id, std::move(stream));
  }
  const DirectStream& stream = streams_[id];
  // The path has the "/s/<key>/<id>" shape that serve_stream_connection splits and checks.
  return Registration{id, "http://127.0.0.1:" + std::to_string(*port) + "/s/" + server_key_ + "/" + id,
                      stream.source->expires_at};
}

LocalStreamerState::StreamMap::iterator LocalStreamerState::erase_stream(StreamMap::iterator stream) {
  if (stream->second.doc_id) {
    auto owned = doc_streams_.find(*stream->second.doc_id);
    // The document entry goes only if it still names this stream.
    if (owned != doc_streams_.end() && owned->second == stream->first) doc_streams_.erase(owned);
  }
  return streams_.erase(stream);
}

void LocalStreamerState::unregister(const std::string& stream_id) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(stream_id);
  if (found != streams_.end()) erase_stream(found);
}

void LocalStreamerState::drop_window_streams(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Counted even when the window has no streams yet, so a registration still under way notices
  // that its page has gone.
  page_loads_[window]++;
  for (auto it = streams_.begin(); it != streams_.end();) {
    // Erasing invalidates only the erased element's iterator, so the walk goes on from the one
    // erase_stream returns.
    it = it->second.window == window ? erase_stream(it) : std::next(it);
  }
}

std::size_t LocalStreamerState::stream_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

// Only the state is made here; the port and the thread wait for ensure_started().
Result<void> register_local_streamer_state(desktop::AppBuilder& builder) {
  auto state = LocalStreamerState::create();
  if (!state) return std::move(state).take_error();
  builder.manage(state.value());
  return {};
}

}  // namespace velto::local_streamer
