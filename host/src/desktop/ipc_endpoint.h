// The IPC scheme on any backend: every request gets exactly one response.
// Framework commands ("plugin:<family>|<command>") must pass the permission
// table and go to the framework's handlers; the rest go to the dispatcher.
#pragma once

#include <functional>

#include <asio/thread_pool.hpp>

#include "desktop/app.h"
#include "desktop/framework_commands.h"
#include "desktop/ipc_policy.h"

namespace velto::desktop {

class IpcEndpoint {
 public:
  using Respond = std::function<void(IpcResponse)>;

  explicit IpcEndpoint(CommandDispatcher dispatcher) : dispatcher_(std::move(dispatcher)) {}
  // Waits for the requests being read; their calls reach no command.
  ~IpcEndpoint();

  // Serves one request from the main thread: checks its caller there, reads
  // and parses its body on the endpoint's reader thread, then routes the call
  // on the main thread again. `respond` is called once, from any thread.
  void serve(App& app, const IpcRequest& request, Respond respond);

 private:
  void route(App& app, Invocation& invocation);
  void dispatch(App& app, Invocation& invocation);

  CommandDispatcher dispatcher_;
  FrameworkCommands framework_;
  // One thread, so requests reach the main thread in the order they came.
  asio::thread_pool reader_{1};
};

}  // namespace velto::desktop
