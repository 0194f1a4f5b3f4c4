// The streamer's commands: register_direct_stream checks a remote file and
// serves it on the loopback server; unregister_direct_stream forgets it.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/command_args.h"
#include "lib/command_registry.h"
#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {

// The `request` argument of register_direct_stream, or the framework's argument error.
[[nodiscard]] Result<RegisterRequest> decode_register_request(const desktop::CommandArgs& args);

// {streamId, localUrl, expiresAt}, as the page receives it.
nlohmann::ordered_json registration_json(const Registration& registration);

void register_local_streamer_commands(lib::CommandRegistry& commands);

}  // namespace velto::local_streamer
