#include "desktop/ipc_endpoint.h"

#include "config/permissions.h"

namespace velto::desktop {

void IpcEndpoint::serve(App& app, const IpcRequest& request, Respond respond) {
  std::variant<CommandCall, IpcResponse> read = read_ipc_request(request);
  if (auto* refused = std::get_if<IpcResponse>(&read)) {
    respond(std::move(*refused));
    return;
  }
  CommandCall& call = std::get<CommandCall>(read);
  Responder responder(call.command, [respond = std::move(respond)](Reply reply) { respond(reply_response(reply)); });
  Invocation invocation{call.command, std::move(call.args), std::move(call.window_label), std::move(responder)};
  route(app, invocation);
}

void IpcEndpoint::route(App& app, Invocation& invocation) {
  // No exception may leave a main-loop callback: a throwing handler fails its call.
  try {
    dispatch(app, invocation);
  } catch (const std::exception& error) {
    if (!invocation.responder.replied()) {
      invocation.responder.reject("Command " + invocation.command + " failed: " + error.what());
    }
  }
}

void IpcEndpoint::dispatch(App& app, Invocation& invocation) {
  auto not_found = [&] { invocation.responder.reject("Command " + invocation.command + " not found"); };
  if (invocation.command.starts_with("plugin:")) {
    // Callers are already known to be our own pages on the asset origin.
    if (!config::plugin_command_allowed(invocation.command, invocation.window_label, true)) {
      invocation.responder.reject("Command " + invocation.command + " not allowed by ACL");
    } else if (!framework_.dispatch(app, invocation)) {
      not_found();
    }
    return;
  }
  bool handled = dispatcher_ && dispatcher_(app, invocation);
  if (!handled) not_found();
}

}  // namespace velto::desktop
