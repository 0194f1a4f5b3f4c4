// The page's rendering path by the GL renderer this display has, and the
// variable that overrides it.
#include "desktop/web_rendering.h"

#include <gtest/gtest.h>

namespace velto::desktop {
namespace {

struct Case {
  // An empty optional means there is no GL context, while an empty string is a renderer that
  // reports no name; the table has a row for each, and both expect Plain.
  std::optional<std::string> renderer;
  std::optional<std::string> asked;
  WebRendering expected;
};

TEST(WebRendering, SoftwareOrNoGlPaintsPlainAGpuComposites) {
  // The AMD row contains "LLVM 15.0.6" yet expects Composited, so a match on "llvm" alone would
  // fail here. The virgl row expects Plain with "LLVMPIPE" in capitals and in mid-string, so
  // neither a case-sensitive nor a prefix match for "llvmpipe" would pass.
  const std::vector<Case> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, WebRendering::Plain},
      {"softpipe", std::nullopt, WebRendering::Plain},
      {"Software Rasterizer", std::nullopt, WebRendering::Plain},
      {"swrast", std::nullopt, WebRendering::Plain},
      {std::nullopt, std::nullopt, WebRendering::Plain},
      {"", std::nullopt, WebRendering::Plain},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt, WebRendering::Composited},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", std::nullopt,
       WebRendering::Composited},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, WebRendering::Composited},
      {"virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", std::nullopt, WebRendering::Plain},
      // The variable wins either way; other values leave the choice to the renderer.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "composited", WebRendering::Composited},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "plain", WebRendering::Plain},
      {std::nullopt, "composited", WebRendering::Composited},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "fast", WebRendering::Composited},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "", WebRendering::Plain},
  };
  for (const Case& c : cases) {
    const WebRenderingChoice choice = choose_web_rendering(c.renderer, c.asked);
    // All rows share this line, so the message prints both inputs to identify the failing one.
    EXPECT_EQ(choice.rendering, c.expected) << c.renderer.value_or("(no context)") << " / " << c.asked.value_or("-");
    // Every choice must carry a reason, overridden or not; its wording is left open.
    EXPECT_FALSE(choice.reason.empty());
  }
}

}  // namespace
}  // namespace velto::desktop
