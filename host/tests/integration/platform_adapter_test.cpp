// The front end's platform adapter inside the real host: the module the page
// ships, imported from the embedded files, must pick the desktop form and
// reach the host through it.
#include <gtest/gtest.h>

#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {

// The page script gathers everything into one JSON object: the adapter's state before
// getRuntimeInfo is called, while its promise is pending, and after it resolves. The spreads copy
// the capabilities at each moment; without them a later update in place would show in the earlier
// readings too.
TEST(HostPlatformAdapter, PicksTheDesktopFormAndAsksTheHost) {
  const std::string module_path = test::embedded_chunk("platform-adapter");
  // Checked before the path goes into the script, so a missing chunk fails here by name and not as
  // a failed import inside the page.
  ASSERT_FALSE(module_path.empty()) << "no platform-adapter chunk among the embedded files";

  test::HostHome home;
  // The raw string is closed around module_path to make it the import's literal specifier. It goes
  // in unescaped, so it must hold no quote or backslash.
  test::PageRun run = test::run_in_page(home, R"JS(
    const { createPlatformAdapter, platformAdapter } = await import(")JS" +
                                                  module_path + R"JS(");
    const adapter = createPlatformAdapter();
    const before = {
      capabilities: { ...adapter.capabilities },
      pdfEngine: adapter.pdfEngine,
      storageEngine: adapter.storageEngine,
    };
    const pending = adapter.getRuntimeInfo();
    // Nothing changes until the host has answered.
    const whilePending = { ...adapter.capabilities };
    const info = await pending;
    let unknown = null;
    try { await window.__VELTO_HOST__.invoke("no_such_command"); } catch (error) { unknown = error; }
    const stopTray = await adapter.onTraySync(() => {});
    stopTray();
    return {
      platform: adapter.platform,
      shared: platformAdapter() === platformAdapter() && platformAdapter().platform,
      hasWebPane: typeof adapter.webPane?.open === "function",
      before,
      whilePending,
      info,
      after: adapter.capabilities,
      afterEngines: [adapter.pdfEngine, adapter.storageEngine],
      unknown,
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& result = run.result;
  ASSERT_TRUE(result.is_object()) << run.stderr_text;
  // The reads below go through a const reference, where nlohmann's operator[] needs the key to
  // exist, so a failed script has to stop the test here.
  ASSERT_FALSE(result.contains("probeError")) << result.dump();

  EXPECT_EQ(result["platform"], "desktop");
  EXPECT_EQ(result["shared"], "desktop");
  EXPECT_EQ(result["hasWebPane"], true);
  // dump() writes object keys in sorted order, so the expected text has to list them
  // alphabetically.
  EXPECT_EQ(result["before"].dump(),
            R"({"capabilities":{"pdfium":false,"sqlite":false},"pdfEngine":"pdfjs","storageEngine":"indexeddb"})");
  EXPECT_EQ(result["whilePending"].dump(), R"({"pdfium":false,"sqlite":false})");
  EXPECT_EQ(result["info"]["version"], "0.8.3");
  EXPECT_EQ(result["info"]["capabilities"]["tray"], true);
  EXPECT_EQ(result["info"]["capabilities"]["updater"], true);
  EXPECT_EQ(result["after"], result["info"]["capabilities"]);
  // The host's answer replaces the capabilities but leaves both engines as they were before it.
  EXPECT_EQ(result["afterEngines"].dump(), R"(["pdfjs","indexeddb"])");
  // Had the command been accepted, unknown would still be null and this would fail.
  EXPECT_EQ(result["unknown"], "Command no_such_command not found");
}

}  // namespace
}  // namespace velto
