/*
 * Makes the streamer's state with a fresh key of 32 random bytes in hex, or fails before any state
 * is allocated.
 */
#include "lib/shared_state.h"

#include <memory>

#include "sys/secure_random.h"

namespace velto::lib {

Result<std::shared_ptr<LocalStreamerState>> LocalStreamerState::create() {
  auto key = sys::random_hex(32);
  if (!key) return make_error("OS cryptographic random source unavailable");
  auto state = std::make_shared<LocalStreamerState>();
  state->server_key = std::move(key).value();
  return state;
}

}  // namespace velto::lib
