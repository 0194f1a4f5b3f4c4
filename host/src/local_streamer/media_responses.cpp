/*
 * Answers media requests on the client's socket with bytes pulled from upstream. answer_head
 * probes a single byte to learn the length, answer_range walks the chunks that cover the range,
 * and answer_whole_file either relays one upstream body or sends a checked first part followed by
 * chunks fetched a few at a time. Once a head has gone out its status cannot change, so a later
 * failure simply ends the coroutine and leaves the body short of its announced length or without
 * its last chunk. Each answer takes its MediaRequest by value, which keeps it alive in the
 * coroutine frame across every wait.
 */
#include "local_streamer/media_responses.h"

#include <array>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>

#include "local_streamer/upstream_fetch.h"

namespace velto::local_streamer {
namespace {

constexpr std::uint64_t kOpenRangeLimit = 2097152;
// How many chunk fetches answer_whole_file keeps under way at once, which also bounds the chunks
// held for a slow client.
constexpr std::size_t kWholeFileTasks = 4;
constexpr const char* kCacheControl = "private, max-age=300";
// Makes Asio operations hand back their error code in a tuple instead of throwing, so a client
// that hangs up is an ordinary return value here.
constexpr auto kUse = asio::experimental::as_tuple(asio::use_awaitable);

// The inclusive end of the answer. An open range gets at most kOpenRangeLimit bytes: from 1000 it
// ends at 2098151, or at 4999 when the size is 5000. The middle case stops the sum from wrapping
// for a start near UINT64_MAX. The result can lie below the start, which the caller must check.
std::uint64_t last_byte(const ByteRange& range, const std::optional<std::uint64_t>& size) {
  std::uint64_t last = range.end                                          ? *range.end
                       : range.start > UINT64_MAX - (kOpenRangeLimit - 1) ? UINT64_MAX
                                                                          : range.start + kOpenRangeLimit - 1;
  if (size) last = std::min(last, *size == 0 ? 0 : *size - 1);
  return last;
}

// Sends both views as one gathered write and returns false on any error. The views are not copied,
// so their bytes must outlive the co_await; a temporary string in the same full expression does.
asio::awaitable<bool> write_all(asio::ip::tcp::socket& socket, std::string_view first, std::string_view second = {}) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(first), asio::buffer(second)};
  auto [error, written] = co_await asio::async_write(socket, buffers, kUse);
  co_return !error;
}

// Accept-Ranges, Cache-Control, Content-Length and Content-Type, in that order
// (built outside the coroutines: GCC 12 miscompiles such lists inside them).
HeaderLines byte_lines(std::uint64_t length, std::string type) {
  HeaderLines lines;
  lines.emplace_back("Accept-Ranges", "bytes");
  lines.emplace_back("Cache-Control", kCacheControl);
  lines.emplace_back("Content-Length", std::to_string(length));
  lines.emplace_back("Content-Type", std::move(type));
  return lines;
}

HeaderLines partial_lines(std::uint64_t start, std::uint64_t last, const std::optional<std::uint64_t>& size,
                          std::string type) {
  HeaderLines lines;
  lines.emplace_back("Accept-Ranges", "bytes");
  lines.emplace_back("Cache-Control", kCacheControl);
  lines.emplace_back("Content-Type", std::move(type));
  // From 0 to UINT64_MAX the count would wrap round to 0, so for that last byte no length is
  // announced.
  if (last != UINT64_MAX) lines.emplace_back("Content-Length", std::to_string(last - start + 1));
  lines.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" +
                                          (size ? std::to_string(*size) : std::string("*")));
  return lines;
}

// Sends either a length or chunked framing, never both, as HTTP/1.1 requires. The body loop in
// relay_upstream_body must make the same choice.
HeaderLines relay_lines(std::string type, const std::optional<std::uint64_t>& length) {
  HeaderLines lines;
  lines.emplace_back("Content-Type", std::move(type));
  if (length) {
    lines.emplace_back("Content-Length", std::to_string(*length));
  } else {
    lines.emplace_back("Transfer-Encoding", "chunked");
  }
  return lines;
}

HeaderLines unsatisfiable(const std::optional<std::uint64_t>& size) {
  if (!size) return {};
  return {{"Content-Range", "bytes */" + std::to_string(*size)}};
}

// Drops an upstream type that fails visible_ascii, since the value would be copied as it is into
// our own head.
std::optional<std::string> usable_type(const UpstreamHead& head) {
  std::optional<std::string> type = head.header("content-type");
  if (type && !visible_ascii(*type)) return std::nullopt;
  return type;
}

// A 200 whose body is the upstream's, as it arrives. Without a known length
// it goes out chunked, so a cut body cannot pass for a whole one.
asio::awaitable<void> relay_upstream_body(MediaRequest& request, Transfer& transfer) {
  const UpstreamHead& head = transfer.response();
  if (head.status != 200) {
    co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
    co_return;
  }
  // The size recorded for the copy wins over the upstream's Content-Length. If neither gives a
  // number, an unparsable header included, the body goes out chunked.
  std::optional<std::uint64_t> length = request.copy->size;
  if (!length) {
    if (std::optional<std::string> upstream = head.header("content-length")) length = parse_u64(*upstream);
  }
  const HeaderLines lines =
      relay_lines(stream_content_type(request.copy->filename, request.copy->content_type, usable_type(head)), length);
  if (!co_await write_all(request.socket, render_head(Status::Ok, lines, request.origin))) co_return;
  // With no known length `left` is never lowered, so only an empty piece or an error ends the
  // loop.
  std::uint64_t left = length.value_or(UINT64_MAX);
  while (left > 0) {
    // The next piece is read only after the last one is written: the view stays valid just until
    // this call, and a slow client thereby holds the upstream back.
    Result<std::string_view> piece = co_await transfer.next_piece();
    if (!piece) co_return;  // cut: the client sees fewer bytes, or no last chunk
    std::string_view bytes = piece.value();
    // Has to come before the framing, because a chunk of size zero would tell the client that the
    // body is complete.
    if (bytes.empty()) break;
    if (length) {
      // Bytes beyond the announced length are cut off, as the client would not count them as part
      // of this body.
      bytes = bytes.substr(0, std::min<std::uint64_t>(bytes.size(), left));
      left -= bytes.size();
      if (!co_await write_all(request.socket, bytes)) co_return;
    } else {
      char size_line[24];
      // The size line is in hex, so a piece of 4096 bytes is sent as "1000". Sixteen digits, CR LF
      // and the NUL fit in the 24 bytes.
      const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
      std::array<asio::const_buffer, 3> framed{asio::buffer(size_line, static_cast<std::size_t>(n)),
                                               asio::buffer(bytes), asio::buffer("\r\n", 2)};
      auto [error, written] = co_await asio::async_write(request.socket, framed, kUse);
      if (error) co_return;
    }
  }
  // Reached only when the upstream body ended without error; every failure above returns first and
  // leaves this closing chunk out.
  if (!length) co_await write_all(request.socket, "0\r\n\r\n");
}

}  // namespace

asio::awaitable<bool> write_response(asio::ip::tcp::socket& socket, Status status, const HeaderLines& lines,
                                     const std::optional<std::string>& origin, std::string_view body) {
  co_return co_await write_all(socket, render_head(status, lines, origin), body);
}

asio::awaitable<void> answer_head(MediaRequest request) {
  Result<RangeBytes> probe = co_await fetch_upstream_range(request.state, *request.copy, 0, 0);
  if (!probe) {
    co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
    co_return;
  }
  // Prefers the total the upstream reported and falls back on the number of bytes the probe
  // brought. No body follows, as the length describes what a GET would send.
  const std::uint64_t length = probe->total.value_or(probe->bytes.size());
  const HeaderLines lines =
      byte_lines(length, stream_content_type(request.copy->filename, request.copy->content_type, probe->media_type));
  co_await write_response(request.socket, Status::Ok, lines, request.origin);
}

asio::awaitable<void> answer_range(MediaRequest request, ByteRange range) {
  LocalStreamerState& state = request.state;
  std::optional<std::uint64_t> size = effective_stream_size(state, request.stream_id, *request.copy);
  // A range written backwards names no byte.
  if ((size && range.start >= *size) || (range.end && *range.end < range.start)) {
    co_await write_response(request.socket, Status::RangeNotSatisfiable, unsatisfiable(size), request.origin);
    co_return;
  }
  std::uint64_t index = range.start / kChunkSize;
  Result<Chunk> first = co_await fetch_stream_chunk(state, request.stream_id, request.copy, index);
  if (!first || first.value()->empty()) {
    co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
    co_return;
  }
  // Read again because fetching the first chunk may have made the size known; the end of the range
  // and the Content-Range line both need it.
  size = effective_stream_size(state, request.stream_id, *request.copy);
  const std::uint64_t last = last_byte(range, size);
  Chunk chunk = std::move(first).value();
  // The start lies past the data: a size only the first chunk revealed, or a short last chunk.
  if (last < range.start || range.start - index * kChunkSize >= chunk->size()) {
    co_await write_response(request.socket, Status::RangeNotSatisfiable, unsatisfiable(size), request.origin);
    co_return;
  }
  std::string head =
      render_head(Status::PartialContent,
                  partial_lines(range.start, last, size,
                                stream_content_type(request.copy->filename, request.copy->content_type, {})),
                  request.origin);
  std::uint64_t pos = range.start;
  // Sends one chunk's share per turn. With chunks of C bytes, a range from C+10 to 2C+4 starts in
  // chunk 1 at offset 10 and sends C-10 bytes, then 5 bytes from chunk 2.
  while (true) {
    const std::uint64_t base = index * kChunkSize;
    const std::uint64_t offset = pos - base;
    if (offset >= chunk->size()) break;
    const std::uint64_t until = std::min(base + chunk->size() - 1, last);
    std::string_view bytes(chunk->data() + offset, until - pos + 1);
    // The head goes out with the first bytes, in one write.
    if (!co_await write_all(request.socket, head, bytes)) co_return;
    // An empty head makes the following writes carry body bytes alone.
    head.clear();
    pos = until + 1;
    // A position off a chunk boundary means the chunk was short, so the data ends there even if
    // the range asked for more.
    if (pos > last || pos % kChunkSize != 0) break;
    index = pos / kChunkSize;
    // Asked for before waiting on `index`, so that the following chunk can load in the meantime.
    prefetch_chunks(state, request.stream_id, request.copy, index + 1);
    Result<Chunk> next = co_await fetch_stream_chunk(state, request.stream_id, request.copy, index);
    if (!next || next.value()->empty()) break;
    chunk = std::move(next).value();
  }
}

asio::awaitable<void> answer_whole_file(MediaRequest request) {
  LocalStreamerState& state = request.state;
  const StreamSource& copy = *request.copy;
  // Chunks cannot be counted without a size, so one request without a range is relayed instead.
  if (!copy.size || *copy.size == 0) {
    Result<std::shared_ptr<Transfer>> whole = co_await fetch_upstream(state, copy, std::nullopt, TimeLimit::Stall);
    if (!whole) {
      co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
      co_return;
    }
    co_await relay_upstream_body(request, *whole.value());
    co_return;
  }
  const std::uint64_t size = *copy.size;
  Result<std::shared_ptr<Transfer>> fetched = co_await fetch_upstream(
      state, copy, std::pair<std::uint64_t, std::uint64_t>{0, kChunkSize - 1}, TimeLimit::Stall);
  if (!fetched) {
    co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
    co_return;
  }
  Transfer& transfer = *fetched.value();
  // A 200 means the upstream ignored the range and is sending the whole file, so this same
  // transfer is relayed rather than asking again.
  if (transfer.response().status == 200) {
    co_await relay_upstream_body(request, transfer);
    co_return;
  }
  const std::string type = stream_content_type(copy.filename, copy.content_type, usable_type(transfer.response()));
  // The first part must be exactly bytes 0.. of the file, or every later chunk lands at the wrong offset.
  std::optional<std::string> content_range = transfer.response().header("content-range");
  std::optional<ContentRange> carried =
      content_range && visible_ascii(*content_range) ? parse_content_range(*content_range) : std::nullopt;
  const bool starts_at_zero = carried && carried->first == 0;
  std::string first;
  while (first.size() < kChunkSize) {
    Result<std::string_view> piece = co_await transfer.next_piece();
    if (!piece) co_return;  // reading failed: no answer
    if (piece.value().empty()) break;
    // Takes no more than the chunk still needs, should the upstream send more than was asked for.
    first.append(piece.value().substr(0, kChunkSize - first.size()));
  }
  transfer.cancel();
  // A first part shorter than the chunk, or than the file if that is smaller, would shift all
  // later bytes, so it is refused while a 502 is still possible.
  if (first.empty() || !starts_at_zero || first.size() < std::min<std::uint64_t>(kChunkSize, size)) {
    co_await write_response(request.socket, Status::BadGateway, {}, request.origin);
    co_return;
  }
  const HeaderLines lines = byte_lines(size, type);
  const std::string_view sent = std::string_view(first).substr(0, std::min<std::uint64_t>(first.size(), size));
  if (!co_await write_response(request.socket, Status::Ok, lines, request.origin, sent)) co_return;
  // Rounds up: a size of two chunks and 5 bytes gives 3, with the last expected to hold 5 bytes.
  const std::uint64_t chunks = (size + kChunkSize - 1) / kChunkSize;
  std::deque<std::shared_ptr<PendingChunk>> started;
  std::uint64_t next = 1;
  while (next < chunks && started.size() < kWholeFileTasks) {
    started.push_back(spawn_chunk(state, request.stream_id, request.copy, next++));
  }
  for (std::uint64_t index = 1; index < chunks; index++) {
    // Fetches may finish in any order, but they are awaited in the order they were queued, so the
    // front always belongs to `index` and the bytes leave in file order.
    Result<Chunk> chunk = co_await await_chunk(started.front());
    started.pop_front();
    const std::uint64_t expected = std::min<std::uint64_t>(kChunkSize, size - index * kChunkSize);
    // Content-Length already promised the exact size, so a failed or wrongly sized chunk ends the
    // answer instead of misplacing what follows.
    if (!chunk || chunk.value()->size() != expected) co_return;
    if (!co_await write_all(request.socket, *chunk.value())) co_return;
    // Refills only after the write, so a client that reads slowly also slows the fetching.
    if (next < chunks) started.push_back(spawn_chunk(state, request.stream_id, request.copy, next++));
  }
}

}  // namespace velto::local_streamer
