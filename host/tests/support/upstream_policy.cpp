/*
 * Reads three environment variables into one test policy and hands it to the streamer's state.
 * Port entries in an unexpected form are skipped silently. When nothing usable was given, the
 * state is left untouched.
 */
#include "support/upstream_policy.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace velto::test {
namespace {

std::vector<std::string> listed(const char* name) {
  const char* value = std::getenv(name);
  std::vector<std::string> items;
  std::stringstream in(value != nullptr ? value : "");
  for (std::string item; std::getline(in, item, ',');) {
    // Empty items are dropped, so "a,,b" gives "a" and "b", and an unset variable gives an empty
    // list.
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

void apply_upstream_policy_from_env(local_streamer::LocalStreamerState& state) {
  local_streamer::TestUpstreamPolicy policy;
  constexpr std::string_view kLoopback = "127.0.0.1:";
  for (const std::string& pair : listed("VELTO_PROBE_UPSTREAM_ALLOW")) {
    if (!pair.starts_with(kLoopback)) continue;  // exact pairs only
    const std::string port = pair.substr(kLoopback.size());
    // Digits only, and at most five of them, keep std::stoul from throwing. "8080" is admitted;
    // "99999" passes here but fails the range test below.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) continue;
    const unsigned long number = std::stoul(port);
    if (number > 0 && number < 65536) policy.allowance.ports.insert(static_cast<std::uint16_t>(number));
  }
  policy.resolve = listed("VELTO_PROBE_RESOLVE");
  if (const char* ca = std::getenv("VELTO_PROBE_CA_FILE")) policy.ca_file = ca;
  if (policy.allowance.ports.empty() && policy.resolve.empty() && policy.ca_file.empty()) return;
  state.set_test_upstream_policy(std::move(policy));
}

}  // namespace velto::test
