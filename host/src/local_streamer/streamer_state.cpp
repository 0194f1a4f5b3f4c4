#include "local_streamer/streamer_state.h"

#include "sys/secure_random.h"

namespace velto::local_streamer {

Result<std::shared_ptr<LocalStreamerState>> LocalStreamerState::create() {
  auto key = sys::random_hex(32);
  if (!key) return make_error("OS cryptographic random source unavailable");
  auto state = std::make_shared<LocalStreamerState>();
  state->server_key = std::move(key).value();
  return state;
}

void LocalStreamerState::unregister(const std::string& stream_id) {
  std::lock_guard lock(mutex);
  auto found = streams.find(stream_id);
  if (found == streams.end()) return;
  if (found->second.doc_id) doc_streams.erase(*found->second.doc_id);
  streams.erase(found);
}

Result<void> register_local_streamer_state(desktop::AppBuilder& builder) {
  auto state = LocalStreamerState::create();
  if (!state) return std::move(state).take_error();
  builder.manage(state.value());
  return {};
}

}  // namespace velto::local_streamer
