#include "lib/host_state.h"

#include <memory>

#include <asio/post.hpp>

#include "sys/secure_random.h"

namespace velto::lib {

Result<std::shared_ptr<LocalStreamerState>> LocalStreamerState::create() {
  auto key = sys::random_hex(32);
  if (!key) return make_error("OS cryptographic random source unavailable");
  auto state = std::make_shared<LocalStreamerState>();
  state->server_key = std::move(key).value();
  return state;
}

void WebPaneRegistry::close_panes_of_window(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase_if(owner_of_pane, [&](const auto& entry) { return entry.second == label; });
}

void LocalStreamerState::unregister(const std::string& stream_id) {
  std::lock_guard lock(mutex);
  auto found = streams.find(stream_id);
  if (found == streams.end()) return;
  if (found->second.doc_id) doc_streams.erase(*found->second.doc_id);
  streams.erase(found);
}

namespace {
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kBlockingThreads = 4;
}  // namespace

AsyncRuntime::AsyncRuntime() : workers_(kWorkerThreads), blocking_(kBlockingThreads) {}

AsyncRuntime::~AsyncRuntime() {
  workers_.join();
  blocking_.join();
}

void AsyncRuntime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void AsyncRuntime::spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

}  // namespace velto::lib
