#include "local_streamer/streamer_commands.h"

#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {
namespace {

void unregister_direct_stream(desktop::App& app, desktop::Invocation& invocation) {
  auto id = desktop::CommandArgs(invocation).string("streamId");
  if (lib::reject_failed(id, invocation)) return;
  app.state<LocalStreamerState>().unregister(id.value());
  invocation.responder.resolve(nullptr);
}

}  // namespace

void register_local_streamer_commands(lib::CommandRegistry& commands) {
  commands.add("register_direct_stream", lib::CommandMode::Task,
               lib::unavailable_command(
                   "Remote media streaming is not available in this build of Velto",
                   [](const desktop::CommandArgs& a) { return desktop::first_error(a.object("request")); }));
  commands.add("unregister_direct_stream", lib::CommandMode::Main, unregister_direct_stream);
}

}  // namespace velto::local_streamer
