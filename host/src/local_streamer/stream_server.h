// The loopback server: the accept loop and one coroutine per connection on
// the streamer's loop, reading one request head, routing it and answering.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {

// Accepts until the listener is closed; a failed accept (out of descriptors)
// is waited out, never the end of the loop.
asio::awaitable<void> run_accept_loop(LocalStreamerState& state, asio::ip::tcp::acceptor acceptor);

// One request on one connection: read, answer, close.
asio::awaitable<void> serve_stream_connection(LocalStreamerState& state, asio::ip::tcp::socket socket);

}  // namespace velto::local_streamer
