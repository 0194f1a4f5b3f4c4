// The register_direct_stream call's argument and result records, as the page
// sends and receives them.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/command_args.h"
#include "local_streamer/streamer_state.h"

namespace velto::local_streamer {

// The `request` argument of register_direct_stream, or the framework's argument error.
[[nodiscard]] Result<RegisterRequest> decode_register_request(const desktop::CommandArgs& args);

// {streamId, localUrl, expiresAt}, as the page receives it.
nlohmann::ordered_json registration_json(const Registration& registration);

}  // namespace velto::local_streamer
