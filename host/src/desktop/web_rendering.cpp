/*
 * Chooses between composited and plain drawing, with a reason for the log. A recognised override
 * wins, then a missing or software renderer means plain, and any other renderer means composited.
 */
#include "desktop/web_rendering.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velto::desktop {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative char values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};
  const std::string name = lower(renderer);
  // A substring match, since drivers add details to the name: "llvmpipe (256 bits)" still counts
  // as software.
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&name](std::string_view software) { return name.find(software) != std::string::npos; });
}

WebRenderingChoice choose_web_rendering(const std::optional<std::string>& renderer,
                                        const std::optional<std::string>& override_value) {
  // Any other value, such as an empty one or "Plain" with a capital, falls through to the renderer
  // checks.
  if (override_value) {
    if (*override_value == "composited")
      return {WebRendering::Composited, std::string(kWebRenderingVariable) + " asks"};
    if (*override_value == "plain") return {WebRendering::Plain, std::string(kWebRenderingVariable) + " asks"};
  }
  if (!renderer || renderer->empty()) return {WebRendering::Plain, "no GL context could be made"};
  if (is_software_renderer(*renderer)) return {WebRendering::Plain, "software GL renderer " + *renderer};
  return {WebRendering::Composited, "GL renderer " + *renderer};
}

}  // namespace velto::desktop
