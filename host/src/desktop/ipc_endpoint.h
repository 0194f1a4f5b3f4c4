// The IPC scheme on any backend: every request gets exactly one response.
// Framework commands ("plugin:<family>|<command>") must pass the permission
// table and go to the framework's handlers; the rest go to the dispatcher.
#pragma once

#include <functional>

#include "desktop/app.h"
#include "desktop/framework_commands.h"
#include "desktop/ipc_policy.h"

namespace velto::desktop {

class IpcEndpoint {
 public:
  using Respond = std::function<void(IpcResponse)>;

  explicit IpcEndpoint(CommandDispatcher dispatcher) : dispatcher_(std::move(dispatcher)) {}

  // Serves one request on the main thread; `respond` is called once, at
  // once or later from any thread.
  void serve(App& app, const IpcRequest& request, Respond respond);

 private:
  void route(App& app, Invocation& invocation);
  void dispatch(App& app, Invocation& invocation);

  CommandDispatcher dispatcher_;
  FrameworkCommands framework_;
};

}  // namespace velto::desktop
