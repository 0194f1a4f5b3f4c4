// Reading a stream's upstream: requests that follow redirects themselves and
// remember where they led, 1 MiB chunks aligned on their size with one
// upstream request per chunk however many answers wait for it, a bounded
// cache per stream, and read-ahead. Runs on the streamer's loop.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "local_streamer/curl_driver.h"
#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {

inline constexpr std::uint64_t kChunkSize = 1048576;
inline constexpr std::size_t kCachedChunks = 24;

// A 206's "bytes <first>-<last>/<total or *>"; nothing when it is malformed
// or its numbers contradict each other.
struct ContentRange {
  std::uint64_t first;
  std::uint64_t last;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

using OptionalRange = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// A request for the stream's file whose final answer is 200 or 206; its body
// is still to be read from the transfer.
asio::awaitable<Result<std::shared_ptr<Transfer>>> fetch_upstream(LocalStreamerState& state, const StreamSource& copy,
                                                                  OptionalRange range, TimeLimit limit);

struct RangeBytes {
  std::string bytes;
  std::optional<std::uint64_t> total;  // the file's length, when the upstream said
  std::optional<std::string> media_type;
};

// The bytes start..end (at most one chunk) however the upstream answers:
// a 206 for exactly that start, or a 200 with the whole file.
asio::awaitable<Result<RangeBytes>> fetch_upstream_range(LocalStreamerState& state, const StreamSource& copy,
                                                         std::uint64_t start, std::uint64_t end);

// Chunk `index`, from the cache, from a fetch already running, or fetched.
asio::awaitable<Result<Chunk>> fetch_stream_chunk(LocalStreamerState& state, std::string id, StreamCopy copy,
                                                  std::uint64_t index);

// Starts chunk `index` in a task of its own; the result is awaited with await_chunk.
std::shared_ptr<PendingChunk> spawn_chunk(LocalStreamerState& state, const std::string& id, const StreamCopy& copy,
                                          std::uint64_t index);
asio::awaitable<Result<Chunk>> await_chunk(std::shared_ptr<PendingChunk> pending);

// Read-ahead: chunks first .. first + 2, each in a task of its own, those past
// a known end left out.
void prefetch_chunks(LocalStreamerState& state, const std::string& id, const StreamCopy& copy, std::uint64_t first);

// The registered size, else the one the upstream taught the live stream.
std::optional<std::uint64_t> effective_stream_size(LocalStreamerState& state, const std::string& id,
                                                   const StreamSource& copy);

}  // namespace velto::local_streamer
