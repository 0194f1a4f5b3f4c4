// HTTPS requests of the updater over libcurl: https only, redirects followed
// by hand (at most 5 hops, each address checked against the release sources),
// a cap on the body and a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "updater/update_rules.h"

namespace velto::updater {

inline constexpr int kMaxRedirects = 5;

struct FetchOptions {
  std::string accept;
  std::uint64_t max_bytes = 0;
  // A whole-request deadline, or (for large downloads) the longest a
  // transfer may stall without a byte.
  std::chrono::milliseconds total_deadline{0};
  std::chrono::milliseconds stall_limit{0};
};

struct FetchResult {
  long status = 0;
  std::optional<std::uint64_t> length;  // the announced Content-Length
  std::uint64_t received = 0;
};

// Called once with the final response's status and announced length, then
// with each chunk of a successful (2xx) body; returning false stops the transfer.
struct FetchSink {
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};

// A transport failure (connection, TLS, time-out, a refused redirect, an
// oversized body, a stopped sink) is an error whose text says which.
[[nodiscard]] Result<FetchResult> https_fetch(const Url& url, const ReleaseSources& sources,
                                              const FetchOptions& options, const FetchSink& sink);

}  // namespace velto::updater
