// The answers that carry a stream's bytes: HEAD from a one-byte probe,
// ranged GETs from cached chunks with read-ahead, and whole-file GETs from
// chunks in order or relayed as the upstream sends them.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "local_streamer/http_wire.h"
#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {

// What the router hands over for one request.
struct MediaRequest {
  asio::ip::tcp::socket& socket;
  LocalStreamerState& state;
  std::string stream_id;
  StreamCopy copy;
  std::optional<std::string> origin;
};

asio::awaitable<void> answer_head(MediaRequest request);
asio::awaitable<void> answer_range(MediaRequest request, ByteRange range);
asio::awaitable<void> answer_whole_file(MediaRequest request);

// Writes a head (and an in-memory body); false when the client went away.
asio::awaitable<bool> write_response(asio::ip::tcp::socket& socket, Status status, const HeaderLines& lines,
                                     const std::optional<std::string>& origin, std::string_view body = {});

}  // namespace velto::local_streamer
