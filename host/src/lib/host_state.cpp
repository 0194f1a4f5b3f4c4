/*
 * Hands the builder one shared instance each of the tray setting, the pending link and the two
 * thread pools, which run posted tasks until their destructor has joined both.
 */
#include "lib/host_state.h"

#include <memory>

#include <asio/post.hpp>

#include "lib/links.h"

namespace velto::lib {
namespace {
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kBlockingThreads = 4;
}  // namespace

AsyncRuntime::AsyncRuntime() : workers_(kWorkerThreads), blocking_(kBlockingThreads) {}

AsyncRuntime::~AsyncRuntime() {
  // Workers are joined first, while the blocking pool can still run file work that a last command
  // task posts.
  workers_.join();
  blocking_.join();
}

void AsyncRuntime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void AsyncRuntime::spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

void register_host_state(desktop::AppBuilder& builder, const std::vector<std::string>& args) {
  builder.manage(std::make_shared<TraySettings>());
  builder.manage(std::make_shared<PendingDeepLink>(pending_deep_link_from_args(args)));
  builder.manage(std::make_shared<AsyncRuntime>());
}

}  // namespace velto::lib
