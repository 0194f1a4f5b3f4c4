#include "desktop/ipc_endpoint.h"

#include <memory>

#include <asio/post.hpp>

#include "config/permissions.h"

namespace velto::desktop {

IpcEndpoint::~IpcEndpoint() { reader_.join(); }

void IpcEndpoint::serve(App& app, const IpcRequest& request, Respond respond) {
  std::variant<PendingCall, IpcResponse> checked = check_ipc_request(request);
  if (auto* refused = std::get_if<IpcResponse>(&checked)) {
    respond(std::move(*refused));
    return;
  }
  // A large body is neither read nor parsed on the main thread.
  asio::post(reader_,
             [this, &app, pending = std::get<PendingCall>(std::move(checked)), respond = std::move(respond)]() mutable {
               std::variant<CommandCall, IpcResponse> read = read_command_call(pending);
               // The body's stream is let go on the main thread, where it came from.
               auto body = std::make_shared<BodyReader>(std::move(pending.body));
               if (auto* refused = std::get_if<IpcResponse>(&read)) {
                 app.on_main([body, respond, response = std::move(*refused)](App&) { respond(response); });
                 return;
               }
               CommandCall& call = std::get<CommandCall>(read);
               Responder responder(call.command, [respond](Reply reply) { respond(reply_response(reply)); });
               auto invocation = std::make_shared<Invocation>(
                   Invocation{call.command, std::move(call.args), std::move(call.window_label), std::move(responder)});
               app.on_main([this, body, invocation](App& app) { route(app, *invocation); });
             });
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
