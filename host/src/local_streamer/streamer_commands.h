// The streamer's commands: register_direct_stream checks a remote file and
// serves it on the loopback server; unregister_direct_stream forgets it.
#pragma once

#include "lib/command_registry.h"

namespace velto::local_streamer {

void register_local_streamer_commands(lib::CommandRegistry& commands);

}  // namespace velto::local_streamer
