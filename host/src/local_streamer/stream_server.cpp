/*
 * Accepts connections on the loopback listener and answers one HTTP request on each. The accept
 * loop spawns a detached coroutine per socket, which reads the head, checks the key in the path,
 * takes a snapshot of the stream's source and hands it to the HEAD, range or whole-file answer.
 * These coroutines share the streamer's one loop thread, so the connection set and the listener
 * pointer need no lock. The stream map does, because registrations reach it from other threads.
 */
#include "local_streamer/stream_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "common/log.h"
#include "local_streamer/http_wire.h"
#include "local_streamer/media_responses.h"

namespace velto::local_streamer {
namespace {

constexpr std::chrono::seconds kHeadDeadline{10};
constexpr std::chrono::milliseconds kFirstBackOff{50};
constexpr std::chrono::milliseconds kLongestBackOff{1000};
// Errors come back as values beside the result instead of being thrown, so the loops below can
// test them.
constexpr auto kUse = asio::experimental::as_tuple(asio::use_awaitable);

// The request head, read until its blank line within the size and time
// limits; nothing when it did not come whole.
asio::awaitable<std::optional<std::string>> read_head(asio::ip::tcp::socket& socket) {
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(kHeadDeadline);
  // Shared with the timer's handler, which may run after this frame is gone.
  auto late = std::make_shared<bool>(false);
  auto done = std::make_shared<bool>(false);
  deadline.async_wait([&socket, late, done](const asio::error_code& error) {
    // A timer that expired just before cancel() still reports success. `done` then keeps the
    // handler away from a socket that may no longer exist.
    if (error || *done) return;
    *late = true;
    asio::error_code ignored;
    // Ends the pending read with an error. `late` covers a read that had already completed, which
    // cancel() can no longer stop.
    socket.cancel(ignored);
  });
  std::string bytes(kMaxRequestHead, '\0');
  std::size_t filled = 0;
  std::optional<std::string> head;
  // A head that fills the buffer without a blank line ends the loop with `head` still empty, and
  // the caller closes the connection without a reply.
  while (filled < kMaxRequestHead) {
    auto [error, got] =
        co_await socket.async_read_some(asio::buffer(bytes.data() + filled, kMaxRequestHead - filled), kUse);
    if (error || got == 0 || *late) break;
    // The blank line may straddle two reads.
    const std::size_t from = filled >= 3 ? filled - 3 : 0;
    filled += got;
    if (std::optional<std::size_t> end = find_head_end(std::string_view(bytes).substr(from, filled - from))) {
      // The end is counted from `from`, not from the start of the buffer. With 100 bytes read
      // before, the search starts at 97, and an end found at 4 gives a head of 101 bytes.
      bytes.resize(from + *end);
      head = std::move(bytes);
      break;
    }
  }
  *done = true;
  deadline.cancel();
  co_return head;
}

}  // namespace

asio::awaitable<void> serve_stream_connection(LocalStreamerState& state, asio::ip::tcp::socket socket) {
  // The socket lives in this coroutine's frame, so its address holds until the frame ends.
  // Shutdown closes the socket through this pointer.
  state.connections().insert(&socket);
  // Runs on every way out of the coroutine, before the socket itself is destroyed, so the set
  // never keeps a dangling pointer.
  struct Forget {
    LocalStreamerState& state;
    asio::ip::tcp::socket& socket;
    ~Forget() {
      state.connections().erase(&socket);
      asio::error_code ignored;
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      socket.close(ignored);
    }
  } forget{state, socket};
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  std::optional<std::string> bytes = co_await read_head(socket);
  if (!bytes) co_return;
  std::optional<RequestHead> request = parse_request_head(*bytes);
  if (!request) co_return;
  std::optional<std::string> origin;
  if (auto found = request->headers.find("origin"); found != request->headers.end()) origin = found->second;
  auto range_header = request->headers.find("range");
  if (log::debug_enabled()) {
    // Never the path: it holds the server key.
    log::debug("streamer: " + request->method +
               " range=" + (range_header != request->headers.end() ? range_header->second : "-") +
               " origin=" + origin.value_or("-"));
  }

  // Answered before the path is looked at, so the reply is the same whether or not the stream
  // exists.
  if (request->method == "OPTIONS") {
    co_await write_response(socket, Status::NoContent, {}, origin);
    co_return;
  }
  // "/s/<key>/<id>": exactly four pieces split at "/".
  std::string_view target = request->target;
  // "/s/k/abc" splits into "", "s", "k" and "abc". One more slash gives a fifth piece and a 404.
  // The pieces are views into the request's target, so the request must outlive them.
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    std::size_t slash = target.find('/', at);
    pieces.push_back(target.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (pieces.size() != 4 || !pieces[0].empty() || pieces[1] != "s" || !keys_equal(pieces[2], state.server_key())) {
    co_await write_response(socket, Status::NotFound, {}, origin);
    co_return;
  }
  const std::string id(pieces[3]);
  StreamCopy copy;
  {
    // The lock covers only the lookup and the pointer copy, and is released before the next
    // co_await. The snapshot keeps its source alive even if the stream is renewed or unregistered
    // during the answer.
    std::lock_guard lock(state.mutex());
    auto found = state.streams().find(id);
    if (found != state.streams().end()) copy = found->second.source;
  }
  // An unknown and an expired stream get the same answer. The expiry second itself is already too
  // late: with 1000, a request at 999 passes and one at 1000 does not.
  if (!copy || (copy->expires_at && now_unix_seconds() >= *copy->expires_at)) {
    co_await write_response(socket, Status::NotFound, {}, origin);
    co_return;
  }
  if (request->method != "GET" && request->method != "HEAD") {
    co_await write_response(socket, Status::MethodNotAllowed, {}, origin);
    co_return;
  }
  MediaRequest media{socket, state, id, copy, origin};
  if (request->method == "HEAD") {
    co_await answer_head(media);
    co_return;
  }
  // Stays empty when the header is absent or does not parse; both cases get the whole file.
  std::optional<ByteRange> range;
  if (range_header != request->headers.end()) range = parse_byte_range(range_header->second);
  if (range) {
    co_await answer_range(media, *range);
  } else {
    co_await answer_whole_file(media);
  }
}

asio::awaitable<void> run_accept_loop(LocalStreamerState& state, asio::ip::tcp::acceptor acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  // Wait after failed accepts in a row: 50 ms, then 100, 200, 400, 800, and 1000 from there on. A
  // successful accept sets it back to zero.
  std::chrono::milliseconds back_off{0};
  // Points into this coroutine's frame, so it is cleared again before the loop returns. Shutdown
  // closes the listener through it, which ends a waiting accept.
  state.set_listener(&acceptor);
  while (!state.stopping()) {
    auto [error, socket] = co_await acceptor.async_accept(kUse);
    if (state.stopping() || error == asio::error::operation_aborted) break;
    if (error) {
      if (error == asio::error::would_block || error == asio::error::try_again) continue;
      // Out of descriptors, most likely: the connection waits in the backlog until some close.
      back_off = std::min(std::max(back_off * 2, kFirstBackOff), kLongestBackOff);
      log::warn("streamer: accepting a connection failed (" + error.message() + "); trying again");
      pause.expires_after(back_off);
      co_await pause.async_wait(kUse);
      continue;
    }
    back_off = std::chrono::milliseconds{0};
    // Detached, so a long answer does not hold up the next accept.
    asio::co_spawn(acceptor.get_executor(), serve_stream_connection(state, std::move(socket)), asio::detached);
  }
  state.set_listener(nullptr);
}

}  // namespace velto::local_streamer
