/*
 * Connects the two streamer commands to LocalStreamerState: each decodes its arguments, calls the
 * state and resolves the invocation. A failed step rejects the invocation and returns at once, so
 * it is not resolved afterwards as well.
 */
#include "local_streamer/streamer_commands.h"

#include "local_streamer/stream_request.h"
#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {
namespace {

void register_direct_stream(desktop::App& app, desktop::Invocation& invocation) {
  Result<RegisterRequest> request = decode_register_request(desktop::CommandArgs(invocation));
  if (lib::reject_failed(request, invocation)) return;
  // The window label ties the stream to its page, so that drop_window_streams can find it later.
  Result<Registration> made = app.state<LocalStreamerState>().register_stream(request.value(), invocation.window_label);
  if (lib::reject_failed(made, invocation)) return;
  invocation.responder.resolve(registration_json(made.value()));
}

void unregister_direct_stream(desktop::App& app, desktop::Invocation& invocation) {
  auto id = desktop::CommandArgs(invocation).string("streamId");
  if (lib::reject_failed(id, invocation)) return;
  // An unknown id is no error: nothing is removed and the command still resolves with null.
  app.state<LocalStreamerState>().unregister(id.value());
  invocation.responder.resolve(nullptr);
}

}  // namespace

void register_local_streamer_commands(lib::CommandRegistry& commands) {
  commands.add("register_direct_stream", lib::CommandMode::Task, register_direct_stream);
  commands.add("unregister_direct_stream", lib::CommandMode::Main, unregister_direct_stream);
}

}  // namespace velto::local_streamer
