// What renders GL on this display, asked once through GDK.
#pragma once

#include <optional>
#include <string>

namespace velto::desktop {

// The GL_RENDERER string of a context made on a hidden window, or nothing
// when no context can be made there.
std::optional<std::string> probe_gl_renderer();

}  // namespace velto::desktop
