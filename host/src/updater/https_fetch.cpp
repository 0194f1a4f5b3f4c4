/*
 * Performs a GET as a chain of single requests, each with a fresh curl handle and a fresh
 * Transfer, until a response is not a redirect. During a request curl calls on_header and
 * on_write; whichever first sees the final response runs begin_body, which reads status and length
 * and decides whether the body may flow. The callbacks can only abort, so they leave the reason in
 * the Transfer, and https_fetch turns it into an error after the perform call. A redirect target
 * must pass check_update_endpoint before it is requested.
 */
#include "updater/https_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "config/app_config.h"

namespace velto::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The static is initialised once, even with several threads arriving together, and a failed start
// is remembered rather than tried again.
bool ensure_curl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// State of one hop, shared with the curl callbacks through their user pointer. The pointers are
// borrowed from https_fetch and stay valid for the whole perform call.
struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const FetchSink* sink = nullptr;
  bool started = false;
  bool redirect = false;
  bool too_large = false;
  bool stopped = false;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
};

// Takes effect once per hop; later calls return true at once. False tells the calling callback to
// abort the transfer.
bool begin_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  t.redirect = t.status >= 300 && t.status < 400;
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0) t.length = static_cast<std::uint64_t>(announced);
  // Leaves before the size check and on_start, so the sink hears nothing of intermediate
  // redirects.
  if (t.redirect) return true;
  if (t.length && *t.length > t.options->max_bytes) {
    t.too_large = true;
    return false;
  }
  if (t.sink->on_start && !t.sink->on_start(t.status, t.length)) {
    t.stopped = true;
    return false;
  }
  return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!begin_body(t)) return 0;
  if (t.redirect) return bytes;  // a redirect's own body is not wanted
  // Counts real bytes, which also covers a response that announced no length. With a cap of 100
  // and 90 received, a chunk of 20 is refused whole and never reaches the sink.
  if (t.received + bytes > t.options->max_bytes) {
    t.too_large = true;
    return 0;
  }
  t.received += bytes;
  // The body of an error status is counted against the cap but not handed to the sink.
  if (t.status >= 200 && t.status < 300 && t.sink->on_chunk && !t.sink->on_chunk(std::string_view(data, bytes))) {
    t.stopped = true;
    return 0;
  }
  return bytes;
}

// The blank line after the headers: the body's length is known before a byte of it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx responses end with a blank line too; starting on one would record its status
    // instead of the final one.
    if (status >= 200 && !begin_body(t)) return 0;
  }
  return bytes;
}

}  // namespace

Result<FetchResult> https_fetch(const Url& start, const ReleaseSources& sources, const FetchOptions& options,
                                const FetchSink& sink) {
  if (!ensure_curl()) return make_error("the HTTP client could not start");
  Url url = start;
  const std::string agent = "Velto/" + std::string(config::kVersion);
  // Hop 0 is the original address, so at most six requests are sent; a redirect in the sixth
  // response ends the loop with an error.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return make_error("the HTTP client could not start");
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
    Transfer t{.curl = curl.get(), .options = &options, .sink = &sink};
    char error[CURL_ERROR_SIZE] = {};
    const std::string href = url.href();
    curl_easy_setopt(curl.get(), CURLOPT_URL, href.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    // With curl's own following on, a redirect would be requested before its address could be
    // checked.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!sources.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, sources.ca_file.c_str());
    if (options.total_deadline.count() > 0) {
      curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_deadline.count()));
    }
    if (options.stall_limit.count() > 0) {
      // These options take whole seconds. Rounding up turns 1500 ms into 2 and 200 ms into 1;
      // rounding down would give 0, which switches the stall check off.
      const long seconds = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(options.stall_limit).count());
      curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, seconds);
      curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, seconds);
    }
    CURLcode code = curl_easy_perform(curl.get());
    // The flags come before the curl code, since an abort from a callback reaches curl as a mere
    // write error.
    if (t.too_large) return make_error("the response is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (t.stopped) return make_error("the transfer was stopped");
    if (code != CURLE_OK) return make_error(error[0] != '\0' ? error : curl_easy_strerror(code));
    // Without this, a response for which neither callback started the body would keep status 0 and
    // skip on_start.
    if (!t.started) begin_body(t);  // an empty body
    if (t.too_large) return make_error("the response is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (t.stopped) return make_error("the transfer was stopped");
    if (!t.redirect) return FetchResult{t.status, t.length, t.received};
    char* location = nullptr;
    // curl resolves a relative Location to an absolute address here. The string belongs to the
    // handle, so it must be used before this iteration ends.
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return make_error("a redirect without a location (HTTP " + std::to_string(t.status) + ")");
    auto next = check_update_endpoint(location, sources);
    if (!next) return make_error("refused redirect to " + std::string(location) + ": " + next.error());
    url = std::move(next).value();
  }
  return make_error("more than " + std::to_string(kMaxRedirects) + " redirects");
}

}  // namespace velto::updater
