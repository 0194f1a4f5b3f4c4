// The streamer's commands: unregister_direct_stream forgets a stream;
// register_direct_stream decodes its arguments, then answers that remote
// media streaming is not available in this build.
#pragma once

#include "lib/command_registry.h"

namespace velto::local_streamer {

void register_local_streamer_commands(lib::CommandRegistry& commands);

}  // namespace velto::local_streamer
