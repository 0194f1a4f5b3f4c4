// Test builds only: lets the streamer reach the tests' stand-in upstreams on
// loopback. VELTO_PROBE_UPSTREAM_ALLOW lists exact "127.0.0.1:<port>" pairs,
// VELTO_PROBE_RESOLVE curl resolve entries ("name:port:address"), each
// separated by commas, and VELTO_PROBE_CA_FILE the certificate authority of
// the stand-ins' TLS, made at test time.
#pragma once

#include "local_streamer/streamer_state.h"

namespace velto::test {

void apply_upstream_policy_from_env(local_streamer::LocalStreamerState& state);

}  // namespace velto::test
