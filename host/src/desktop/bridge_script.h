// The script injected at document start into application views only: the
// page's one way to call host commands and to hear host events.
#pragma once

#include <string>

namespace velto::desktop {

// The global the page finds the host by.
inline constexpr const char* kBridgeGlobal = "__VELTO_HOST__";

std::string bridge_script();

}  // namespace velto::desktop
