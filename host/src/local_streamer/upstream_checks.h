// What a registration must pass before the streamer fetches anything for it:
// the upstream address and headers, the declared media type, and the
// addresses a connection to the upstream may reach. Pure rules, shared by the
// registration command, the redirect follower and the socket guard.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "common/result.h"

namespace velto::local_streamer {

// Loopback exceptions that only the test harness and the probe build set:
// exact 127.0.0.1:<port> pairs a stand-in upstream listens on.
struct LoopbackAllowance {
  std::set<std::uint16_t> ports;
  std::uint16_t own_port = 0;  // the streamer's own port is never allowed
  bool allows(std::uint16_t port) const { return port != own_port && port != 0 && ports.contains(port); }
};

// What only test builds set: the allowance, curl resolve entries for test
// names ("host:port:address") and a certificate authority for test TLS.
struct TestUpstreamPolicy {
  LoopbackAllowance allowance;
  std::vector<std::string> resolve;
  std::string ca_file;
};

// Absolute http(s) URL, no user info, a host that is not loopback by name.
[[nodiscard]] Result<void> check_upstream_url(std::string_view text, const LoopbackAllowance& allowance = {});

// Only accept, cookie, referer, user-agent and authorization, with values
// free of control characters.
[[nodiscard]] Result<void> check_upstream_headers(const std::map<std::string, std::string>& headers);

// A declared media type: tabs and visible ASCII only (empty passes).
[[nodiscard]] Result<void> check_content_type(std::string_view type);

// The media type of an answer: the upstream's, else the registered one,
// unless generic; then by the file name's extension.
std::string stream_content_type(std::string_view filename, const std::optional<std::string>& registered,
                                const std::optional<std::string>& upstream);

// Whether a connection may go to this address: loopback, unspecified,
// link-local (cloud metadata included) and IPv4-mapped addresses are refused,
// except an allowed 127.0.0.1 port.
bool connect_allowed(const asio::ip::address& address, std::uint16_t port, const LoopbackAllowance& allowance);

// Visible ASCII or tabs: whether an upstream header value can be used as is.
bool visible_ascii(std::string_view text);

}  // namespace velto::local_streamer
