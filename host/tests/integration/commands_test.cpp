// The synchronous commands, argument errors and the permission check, called
// through real IPC from the real page of the host under Xvfb.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_browser.h"
#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

// `failure` turns a rejection into its text and a success into null. An expected message therefore
// also proves that the command was refused, and an expected null that it was accepted.
constexpr const char* kHelpers = R"JS(
  const host = window.__VELTO_HOST__;
  const failure = async (call) => { try { await call; return null; } catch (error) { return String(error); } };
)JS";

// One page run makes all the calls. The properties of the returned object are evaluated in the
// order written, each awaited before the next, so that order is part of the test: the tray setting
// is read after the two bad calls and again after the good one, and the title after it is set.
// Moving a line can change what it proves.
TEST(HostCommands, SynchronousCommandsThroughIpc) {
  test::HostHome home;
  fs::path opened = test::install_fake_browser(home);
  test::HostOptions options;
  // Only the third and fourth arguments are links in the accepted form: the first is a flag and
  // the second lacks the slashes. The third is padded with spaces to show that they are stripped.
  options.args = {"--flag", "velto:s/nope", "  velto://s/first-link  ", "velto://w/second"};
  test::PageRun run = test::run_in_page(home, std::string(kHelpers) + R"JS(
    // The page takes the pending link itself once its library is ready (and,
    // with no sync server set, reports that it cannot open the room): the
    // link is handed out once, to the script or to the page.
    const firstTake = await host.invoke("take_pending_deep_link");
    const secondTake = await host.invoke("take_pending_deep_link");
    const pageTook = () =>
      location.pathname === "/s/first-link" || document.querySelector(".vel-issue-bar") !== null;
    for (let i = 0; firstTake === null && i < 400 && !pageTook(); i++)
      await new Promise((resolve) => setTimeout(resolve, 25));
    return {
      linkReached: firstTake ?? (pageTook() ? "page" : null),
      secondTake,
      info: await host.invoke("get_runtime_info"),
      trayAtStart: await host.invoke("get_minimize_to_tray"),
      setWrongType: await failure(host.invoke("set_minimize_to_tray", { enabled: "no" })),
      setMissing: await failure(host.invoke("set_minimize_to_tray", {})),
      trayAfterFailures: await host.invoke("get_minimize_to_tray"),
      setFalse: await host.invoke("set_minimize_to_tray", { enabled: false }),
      trayAfterSet: await host.invoke("get_minimize_to_tray"),
      wrongCase: await failure(host.invoke("Take_Pending_Deep_Link")),
      updater: await host.invoke("get_updater_config"),
      unregister: await host.invoke("unregister_direct_stream", { streamId: "no-such-stream" }),
      unregisterMissing: await failure(host.invoke("unregister_direct_stream", {})),
      openHttp: await failure(host.invoke("open_external_url", { url: "http://example.com/" })),
      openControl: await failure(host.invoke("open_external_url", { url: "https://example.com/\n" })),
      openMissing: await failure(host.invoke("open_external_url", {})),
      open: await host.invoke("open_external_url", { url: "  https://Example.COM  " }),
      later: await failure(host.invoke("web_pane_close", { paneId: "p1" })),
      laterMissing: await failure(host.invoke("web_pane_close", {})),
      laterUpdate: await failure(host.invoke("check_for_update", { endpoint: "https://localhost:9/releases/latest.json" })),
      aclRefused: await failure(host.invoke("plugin:window|set_size", { size: { width: 1, height: 1 } })),
      aclExit: await failure(host.invoke("plugin:process|exit", { code: 3 })),
      aclUnknown: await failure(host.invoke("plugin:nothing|at_all", {})),
      setTitle: await host.invoke("plugin:window|set_title", { value: "标题 Check" }),
      title: await host.invoke("plugin:window|title", {}),
      grantedWithoutHandler: await failure(host.invoke("plugin:app|version", {})),
    };
  )JS",
                                        std::chrono::seconds(90), options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  EXPECT_EQ(r["info"]["platform"], "linux");
  EXPECT_EQ(r["trayAtStart"], true);
  EXPECT_EQ(
      r["setWrongType"],
      "invalid args `enabled` for command `set_minimize_to_tray`: invalid type: string \"no\", expected a boolean");
  EXPECT_EQ(r["setMissing"],
            "invalid args `enabled` for command `set_minimize_to_tray`: command set_minimize_to_tray missing required "
            "key enabled");
  // Both refused calls left the setting as it was at the start.
  EXPECT_EQ(r["trayAfterFailures"], true);
  EXPECT_EQ(r["setFalse"], nullptr);
  EXPECT_EQ(r["trayAfterSet"], false);
  // When the script gets the link, it is the first well-formed argument without its padding.
  EXPECT_TRUE(r["linkReached"] == "velto://s/first-link" || r["linkReached"] == "page") << r.dump();
  // Null here also shows that the second link on the command line is not queued behind the first.
  EXPECT_EQ(r["secondTake"], nullptr);
  // Command names are matched with their case.
  EXPECT_EQ(r["wrongCase"], "Command Take_Pending_Deep_Link not found");
  EXPECT_EQ(r["updater"]["currentVersion"], "0.8.3");
  EXPECT_EQ(r["updater"]["hasPubkey"], false);
  // Removing a stream that was never registered succeeds, while leaving out the id is an error.
  EXPECT_EQ(r["unregister"], nullptr);
  EXPECT_EQ(r["unregisterMissing"],
            "invalid args `streamId` for command `unregister_direct_stream`: command unregister_direct_stream missing "
            "required key streamId");
  EXPECT_EQ(r["openHttp"], "外部 URL 必须使用 HTTPS");
  // The newline is at the very end, where trimming would remove it, so the check has to see the
  // text as it was sent. Plain spaces around an address are accepted, as `open` shows.
  EXPECT_EQ(r["openControl"], "URL must not contain control characters");
  EXPECT_EQ(r["openMissing"],
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
  EXPECT_EQ(r["open"], nullptr);
  EXPECT_EQ(r["later"], nullptr);  // closing a pane never opened succeeds
  EXPECT_EQ(r["laterMissing"],
            "invalid args `paneId` for command `web_pane_close`: command web_pane_close missing required key paneId");
  EXPECT_EQ(r["laterUpdate"], "更新源必须来自 Velto 官方发布源");
  EXPECT_EQ(r["aclRefused"], "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(r["aclExit"], "Command plugin:process|exit not allowed by ACL");
  // No such plugin exists, yet the answer is the permission error: permission is checked before a
  // handler is looked up.
  EXPECT_EQ(r["aclUnknown"], "Command plugin:nothing|at_all not allowed by ACL");
  EXPECT_EQ(r["setTitle"], nullptr);
  EXPECT_EQ(r["title"], "标题 Check");
  // This command passes the permission check and then finds no handler, hence the different
  // message from the three refusals above.
  EXPECT_EQ(r["grantedWithoutHandler"], "Command plugin:app|version not found");
  // The browser got the normalised address, once.
  ASSERT_TRUE(test::wait_for_file(opened, std::chrono::seconds(10)));
  // Time for a second launch to show itself, since the file appears with the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The spaces are gone, the host is in lower case and the root path is added. Comparing the whole
  // file also shows that neither refused address reached the browser.
  EXPECT_EQ(test::read_text(opened), "https://example.com/\n");
}

TEST(HostCommands, ExitAppEndsTheProcessWithCodeZero) {
  test::HostHome home;
  test::HostOptions options;
  // With the default, the end of the script could end the process and hide a broken `exit_app`.
  // The script's last promise never resolves, for the same reason.
  options.exit_after_script = false;  // only exit_app can end it
  test::PageRun run = test::run_in_page(home, std::string(kHelpers) + R"JS(
    await host.invoke("exit_app");
    await new Promise(() => {});
  )JS",
                                        std::chrono::seconds(60), options);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
}

}  // namespace
}  // namespace velto
