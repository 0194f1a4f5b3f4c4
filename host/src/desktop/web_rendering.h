// How the page is drawn: composited through GL, or painted by WebKit on the
// CPU. On a software GL renderer (no GPU) compositing costs every core and
// frames come every 150 ms or more while ink is drawn; the plain path paints
// at the display's pace there. Where a real GPU renders, compositing stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::desktop {

enum class WebRendering { Composited, Plain };

struct WebRenderingChoice {
  WebRendering rendering;
  std::string reason;  // for the start-up log line
};

// The environment variable that overrides the choice: "composited" or "plain".
inline constexpr const char* kWebRenderingVariable = "VELTO_WEB_RENDERING";

// Whether a GL_RENDERER string names one of Mesa's software rasterisers.
bool is_software_renderer(std::string_view renderer);

// `renderer` is the GL_RENDERER of a context made on this display, nothing
// when none could be made; `override_value` the variable's value, if set.
WebRenderingChoice choose_web_rendering(const std::optional<std::string>& renderer,
                                        const std::optional<std::string>& override_value);

}  // namespace velto::desktop
