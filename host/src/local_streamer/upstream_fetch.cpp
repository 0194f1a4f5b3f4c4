/*
 * Turns requests for chunks into upstream requests and hands the bytes to everyone waiting for
 * them. fetch_stream_chunk looks in the stream's cache, then among the running fetches, and
 * otherwise goes through fetch_upstream_range to fetch_upstream, which follows redirects hop by
 * hop. A result is stored in a PendingChunk, and cancelling its `ready` timer wakes the waiters.
 * The stream table is shared under state.mutex(), which is not held across a co_await, so a stream
 * may be renewed or removed during a fetch and is looked up again afterwards.
 */
#include "local_streamer/upstream_fetch.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "common/url.h"
#include "local_streamer/http_wire.h"

namespace velto::local_streamer {
namespace {

constexpr int kMaxRequests = 9;  // the first and at most 8 redirects
constexpr std::uint64_t kReadAhead = 3;

// The text ends up in the error message: 404 gives `404 Not Found`, and a code outside the table,
// such as 418, gives `418 <unknown status code>`.
std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {300, "Multiple Choices"},      {304, "Not Modified"},      {400, "Bad Request"},
      {401, "Unauthorized"},          {403, "Forbidden"},         {404, "Not Found"},
      {405, "Method Not Allowed"},    {408, "Request Timeout"},   {410, "Gone"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"},       {502, "Bad Gateway"},       {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

// Scheme, host and port: where the registered credentials belong.
struct Origin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<unsigned> port;
  // Compares the parts as parse_url left them; an absent port equals only another absent port.
  bool operator==(const Origin&) const = default;
};

Origin origin_of(const Url& url) { return {url.scheme, url.host, url.port}; }

// Without `credentials`, only authorization and cookie are held back; the other registered headers
// still go along.
std::vector<std::string> header_lines(const StreamSource& copy, bool credentials) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : copy.headers) {
    const std::string key = ascii_lower(name);
    if (!credentials && (key == "authorization" || key == "cookie")) continue;
    lines.push_back(name + ": " + value);
  }
  return lines;
}

struct Candidate {
  std::string url;
  bool credentials;  // false once a hop went from https to http
  // Marks the remembered address, whose failure leads on to the registered one instead of ending
  // the fetch.
  bool from_slot;
};

// The first result stands, so a Publisher's destructor can run after a normal publish without
// replacing the chunk. The result is stored before the cancel because the woken waiters look for
// it at once.
void publish(PendingChunk& pending, Result<Chunk> result) {
  if (pending.result) return;
  pending.result.emplace(std::move(result));
  pending.ready.cancel();
}

}  // namespace

// `bytes 0-1023/5000` loses its prefix, which puts the dash at 1 and the slash at 6, and yields 0,
// 1023 and 5000.
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::size_t dash = value.find('-');
  std::size_t slash = value.rfind('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  std::optional<std::uint64_t> first = parse_u64(value.substr(0, dash));
  std::optional<std::uint64_t> last = parse_u64(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  std::string_view total_text = value.substr(slash + 1);
  ContentRange range{*first, *last, std::nullopt};
  if (total_text != "*") {
    range.total = parse_u64(total_text);
    // Positions count from zero, so the total must exceed the last one: `0-99/100` is valid,
    // `0-99/99` is not. A `*` leaves the total empty.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// Tries the remembered address, if there is one, and then the registered one. Each gets its own
// run of up to kMaxRequests requests, and a transport error, an unusable redirect or a final
// status other than 200 or 206 ends that run.
asio::awaitable<Result<std::shared_ptr<Transfer>>> fetch_upstream(LocalStreamerState& state, const StreamSource& copy,
                                                                  OptionalRange range, TimeLimit limit) {
  std::optional<Url> registered = parse_url(copy.url);
  std::vector<Candidate> candidates;
  // The slot is shared through its pointer, so an address found here serves later fetches, and a
  // concurrent fetch may change it while this one is suspended.
  const std::shared_ptr<ResolvedUrl> slot = copy.resolved;
  if (slot && slot->url) candidates.push_back({*slot->url, slot->credentials, true});
  // The registered address starts with credentials on. A remembered one brings the flag its
  // redirects ended with, so an earlier step from https to http still counts.
  candidates.push_back({copy.url, true, false});
  std::string last_error = "upstream request failed";
  for (const Candidate& candidate : candidates) {
    std::optional<Url> current = parse_url(candidate.url);
    // This error stands when parse_url fails, because the loop below then does not run at all.
    Result<std::shared_ptr<Transfer>> outcome = make_error("invalid upstream URL");
    bool credentials = candidate.credentials;
    for (int request = 1; current && request <= kMaxRequests; request++) {
      // A hop to another origin goes without credentials, and a hop back gets them again, unless
      // the chain once went from https to http: that clears the flag for the rest of it.
      const bool send_credentials = credentials && registered && origin_of(*current) == origin_of(*registered);
      const std::string href = current->href();
      std::shared_ptr<Transfer> transfer =
          state.curl().start({href, header_lines(copy, send_credentials), range, limit});
      Result<void> head = co_await transfer->head();
      if (!head) {
        outcome = std::move(head).take_error();
        break;
      }
      const long status = transfer->response().status;
      // Any 3xx counts as a redirect and needs a Location, 304 included. Its body is not wanted,
      // so the transfer is cancelled before the headers are examined.
      if (status >= 300 && status <= 399) {
        transfer->cancel();
        // The ninth request may still succeed with a 200 or 206; only a redirect in answer to it
        // is one too many.
        if (request == kMaxRequests) {
          outcome = make_error("too many redirects");
          break;
        }
        std::optional<std::string> location = transfer->response().header("location");
        if (!location || location->empty() || !visible_ascii(*location)) {
          outcome = make_error("redirect missing location");
          break;
        }
        // A relative Location resolves against the address just requested, not the registered one.
        std::optional<Url> next = parse_url(*location, &*current);
        if (!next) {
          outcome = make_error("redirect location is not a valid URL");
          break;
        }
        // Each hop passes the same check as a registration before a request goes to it, so a
        // redirect to localhost ends the run here.
        if (Result<void> allowed = check_upstream_url(next->href(), state.curl().allowance()); !allowed) {
          outcome = std::move(allowed).take_error();
          break;
        }
        // Has to precede the move below, which replaces `current` and with it the scheme of the
        // hop just made.
        if (current->scheme == "https" && next->scheme == "http") credentials = false;
        current = std::move(next);
        continue;
      }
      if (status == 200 || status == 206) {
        // The final address is remembered when its text differs from the registered one, so the
        // next fetch can skip the redirects. The flag goes with it, to keep the credentials rule
        // intact.
        if (slot && href != copy.url) {
          slot->url = href;
          slot->credentials = credentials;
        }
        outcome = std::move(transfer);
        break;
      }
      transfer->cancel();
      outcome = make_error("upstream returned HTTP " + status_text(status));
      break;
    }
    if (outcome) co_return outcome;
    last_error = outcome.error();
    if (!candidate.from_slot) co_return make_error(last_error);
    // The remembered address failed (an expired signed link): forget it, start again from the registered one.
    if (slot && slot->url == candidate.url) slot->url.reset();
  }
  co_return make_error(last_error);
}

asio::awaitable<Result<RangeBytes>> fetch_upstream_range(LocalStreamerState& state, const StreamSource& copy,
                                                         std::uint64_t start, std::uint64_t end) {
  Result<std::shared_ptr<Transfer>> fetched =
      co_await fetch_upstream(state, copy, std::pair{start, end}, TimeLimit::Total);
  if (!fetched) co_return std::move(fetched).take_error();
  std::shared_ptr<Transfer> transfer = std::move(fetched).value();
  const UpstreamHead& head = transfer->response();
  const bool partial = head.status == 206;
  RangeBytes out;
  if (std::optional<std::string> type = head.header("content-type"); type && visible_ascii(*type))
    out.media_type = type;
  std::optional<std::string> content_range = head.header("content-range");
  if (partial) {
    // A 206 must say which bytes it carries: any other start would put them at the wrong offset.
    std::optional<ContentRange> carried =
        content_range && visible_ascii(*content_range) ? parse_content_range(*content_range) : std::nullopt;
    // Only the start is compared. A part that stops short shows up in the byte count further down.
    if (!carried || carried->first != start) {
      transfer->cancel();
      co_return make_error("upstream answered another range");
    }
    out.total = carried->total;
  } else if (std::optional<std::string> length = head.header("content-length"); length && visible_ascii(*length)) {
    // Only a whole-file answer's length is the file's; a 206's is the part's.
    out.total = parse_u64(*length);
  }
  // The comparison comes before the `+ 1`, so the largest possible `end` cannot overflow. Bytes 0
  // to 9 give 10, 0 to 1048575 give a full chunk of 1048576, and an inverted range counts as one
  // byte.
  const std::uint64_t limit = end < start ? 1 : end - start >= kChunkSize ? kChunkSize : end - start + 1;
  // A 200 carries the whole file: the bytes before `start` are skipped.
  out.bytes.reserve(limit);
  Result<void> collected = co_await transfer->collect(out.bytes, partial ? 0 : start, limit);
  if (!collected) co_return std::move(collected).take_error();
  // Enough has been read; with a 200, the remainder of the file may still be on its way.
  transfer->cancel();
  // Fewer bytes than asked, before the end the upstream itself announced: the answer was cut.
  if (out.bytes.size() < limit && out.total && start + out.bytes.size() < *out.total) {
    co_return make_error("upstream answer ended early");
  }
  co_return out;
}

// The result is looked at before each wait, so a fetch that has already finished returns at once.
// A wait that ends with an error is the wake-up by publish; one that ends without an error and
// without a result is reported as a failure.
asio::awaitable<Result<Chunk>> await_chunk(std::shared_ptr<PendingChunk> pending) {
  while (!pending->result) {
    auto [error] = co_await pending->ready.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!error && !pending->result) co_return make_error("upstream range request returned no result");
  }
  // Copied rather than moved, because several waiters may read the same PendingChunk.
  co_return *pending->result;
}

// `id` and `copy` are taken by value, so they live in the coroutine's frame however long the fetch
// is suspended.
asio::awaitable<Result<Chunk>> fetch_stream_chunk(LocalStreamerState& state, std::string id, StreamCopy copy,
                                                  std::uint64_t index) {
  std::shared_ptr<PendingChunk> pending;
  bool ours = false;
  {
    // Looking for a running fetch and entering a new one happen under one lock, so two callers
    // cannot both start the same chunk.
    std::lock_guard lock(state.mutex());
    auto found = state.streams().find(id);
    if (found == state.streams().end()) co_return make_error("stream was unregistered");
    DirectStream& stream = found->second;
    if (auto cached = stream.cache.find(index); cached != stream.cache.end()) co_return cached->second;
    if (auto running = stream.in_flight.find(index); running != stream.in_flight.end()) {
      pending = running->second;
    } else {
      pending = std::make_shared<PendingChunk>(state.io());
      stream.in_flight.emplace(index, pending);
      ours = true;
    }
  }
  if (!ours) co_return co_await await_chunk(std::move(pending));

  // Whatever ends this task, its waiters hear of it.
  struct Publisher {
    std::shared_ptr<PendingChunk> pending;
    ~Publisher() { publish(*pending, make_error("upstream range request was cancelled")); }
  } publisher{pending};
  // Chunk 2, for example, asks for bytes 2097152 to 3145727.
  const std::uint64_t start = index * kChunkSize;
  Result<RangeBytes> fetched = co_await fetch_upstream_range(state, *copy, start, start + kChunkSize - 1);
  Result<Chunk> result = make_error("upstream request failed");
  {
    std::lock_guard lock(state.mutex());
    auto found = state.streams().find(id);
    DirectStream* stream = found != state.streams().end() ? &found->second : nullptr;
    // The registered size outranks the learned one; with neither, the two size checks below are
    // skipped.
    const std::optional<std::uint64_t> known = copy->size ? copy->size : stream ? stream->learned_size : std::nullopt;
    if (!fetched) {
      result = std::move(fetched).take_error();
    } else if (known && fetched->total && *fetched->total != *known) {
      result = make_error("upstream size differs from the stream's");
    } else if (known && fetched->bytes.size() < kChunkSize && start + fetched->bytes.size() < *known) {
      // fetch_upstream_range can judge only by the total in its own answer. This catches a short
      // answer that announced none, using the size known for the stream.
      result = make_error("upstream answer ended early");
    } else {
      result = Chunk(std::make_shared<const std::string>(std::move(fetched->bytes)));
      // If the id now belongs to another URL, the chunk still goes to those who asked for it but
      // stays out of that stream's cache.
      if (stream != nullptr && stream->source->url == copy->url) {
        if (!stream->source->size && !stream->learned_size) stream->learned_size = fetched->total;
        // `order` lists the cached indexes oldest first, so an index is added only when the
        // insertion really took place. Eviction goes by age, not by use: the 25th chunk pushes out
        // the first.
        if (stream->cache.emplace(index, result.value()).second) stream->order.push_back(index);
        while (stream->order.size() > kCachedChunks) {
          stream->cache.erase(stream->order.front());
          stream->order.pop_front();
        }
      }
    }
    // Only our own entry: a renewal may have put a new fetch of this index in its place.
    if (stream != nullptr) {
      if (auto entry = stream->in_flight.find(index); entry != stream->in_flight.end() && entry->second == pending) {
        stream->in_flight.erase(entry);
      }
    }
  }
  // By now the running entry has been removed and the lock released. Later callers find the chunk
  // in the cache or, after a failure, start a new fetch.
  publish(*pending, result);
  co_return result;
}

// Returns at once, before the chunk is there. The returned PendingChunk is separate from the one
// in `in_flight`, through which fetch_stream_chunk shares the upstream request. `state` is
// captured by reference and must outlive the task.
std::shared_ptr<PendingChunk> spawn_chunk(LocalStreamerState& state, const std::string& id, const StreamCopy& copy,
                                          std::uint64_t index) {
  auto slot = std::make_shared<PendingChunk>(state.io());
  asio::co_spawn(
      state.io(),
      [&state, id, copy, index, slot]() -> asio::awaitable<void> {
        struct Publisher {
          std::shared_ptr<PendingChunk> slot;
          ~Publisher() { publish(*slot, make_error("upstream range request was cancelled")); }
        } publisher{slot};
        publish(*slot, co_await fetch_stream_chunk(state, id, copy, index));
      },
      asio::detached);
  return slot;
}

// Nobody waits for these tasks: their chunks land in the cache, or are joined while still running.
// A chunk that is already there costs only a lookup.
void prefetch_chunks(LocalStreamerState& state, const std::string& id, const StreamCopy& copy, std::uint64_t first) {
  const std::optional<std::uint64_t> size = effective_stream_size(state, id, *copy);
  for (std::uint64_t index = first; index < first + kReadAhead; index++) {
    // With a size of 2097152, chunk 2 would start exactly at the end and is left out. An unknown
    // size stops nothing.
    if (size && index * kChunkSize >= *size) break;
    asio::co_spawn(
        state.io(),
        [&state, id, copy, index]() -> asio::awaitable<void> { co_await fetch_stream_chunk(state, id, copy, index); },
        asio::detached);
  }
}

// Takes state.mutex() itself when no size is registered, so it must not be called with that lock
// held.
std::optional<std::uint64_t> effective_stream_size(LocalStreamerState& state, const std::string& id,
                                                   const StreamSource& copy) {
  if (copy.size) return copy.size;
  std::lock_guard lock(state.mutex());
  auto found = state.streams().find(id);
  if (found == state.streams().end()) return std::nullopt;
  return found->second.learned_size;
}

}  // namespace velto::local_streamer
