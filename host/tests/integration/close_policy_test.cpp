// Closing window `main` and the tray menu, in the real host under Xvfb. The
// tray's items are activated through their own GTK signals.
#include <gtest/gtest.h>

#include <thread>

#include "support/host_runner.h"

namespace velto {
namespace {

// Every script in this file but the restart test's is appended to this text, so the fetch override
// and both listeners are in place before a script's first call. `events` keeps the order of
// arrival, which the expectations compare exactly. `until` gives up quietly after 200 turns of 20
// ms, about four seconds: an event that never comes shows as a failed expectation on the result,
// not as a script that hangs.
constexpr const char* kHelpers = R"JS(
  const host = window.__VELTO_HOST__;
  // The page quits on a close request; here the host's side alone is watched,
  // so its exit_app is refused and the window stays.
  const hostFetch = window.fetch;
  window.fetch = (url, init) =>
    String(url).endsWith("/exit_app") ? Promise.resolve(new Response("held by the test", { status: 500 }))
                                      : hostFetch(url, init);
  const events = [];
  host.listen("app-close-requested", (event) => events.push(["close", event.payload]));
  host.listen("velto://tray-sync", (event) => events.push(["sync", event.payload]));
  const visible = () => host.invoke("plugin:window|is_visible", {});
  const until = async (test) => {
    for (let i = 0; i < 200 && !test(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  };
)JS";

// `present` becomes the environment variable that stands in for a tray host. Each call makes its
// own home, so a minimise setting changed by one test does not reach the next.
test::PageRun run_with_tray_host(bool present, const std::string& script) {
  test::HostHome home;
  test::HostOptions options;
  options.env["VELTO_PROBE_TRAY_HOST"] = present ? "1" : "0";
  return test::run_in_page(home, std::string(kHelpers) + script, std::chrono::seconds(90), options);
}

// The script sends four closes, and only the middle two reach the page. The first and the last
// come with minimising on and hide the window without an event; the two between come with it off
// and are recorded. The setting is not touched before the first close, so that one also covers the
// default.
TEST(ClosePolicy, MinimiseToTrayHidesAndTheTrayItemsDoWhatTheySay) {
  test::PageRun run = run_with_tray_host(true, R"JS(
    await host.invoke("plugin:window|close", {});
    const hiddenByClose = !(await visible());
    const shown = await host.invoke("probe_tray_activate", { id: "show" });
    const visibleAfterShow = await visible();

    await host.invoke("set_minimize_to_tray", { enabled: false });
    await host.invoke("plugin:window|close", {});
    await host.invoke("plugin:window|close", {});
    await until(() => events.length >= 2);
    const afterTwoCloses = events.slice();
    const visibleAfterCloses = await visible();

    await host.invoke("probe_tray_activate", { id: "sync" });
    await until(() => events.length >= 3);

    // Quit shows the window first, whatever the setting, then asks the page.
    await host.invoke("set_minimize_to_tray", { enabled: true });
    await host.invoke("plugin:window|close", {});
    const hiddenAgain = !(await visible());
    await host.invoke("probe_tray_activate", { id: "quit" });
    await until(() => events.length >= 4);
    return {
      hiddenByClose, shown, visibleAfterShow, afterTwoCloses, visibleAfterCloses, hiddenAgain,
      visibleAfterQuit: await visible(),
      events,
      unknownItem: await host.invoke("probe_tray_activate", { id: "nope" }),
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  // `r` is const, and a const json may only be indexed by keys it has, so a result carrying
  // `probeError` must stop the test before the lookups below.
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  EXPECT_EQ(r["hiddenByClose"], true);
  EXPECT_EQ(r["shown"], true);
  EXPECT_EQ(r["visibleAfterShow"], true);
  // The script took this with `slice()`. Returning `events` itself would show the later sync and
  // quit entries here as well. A third entry would mean that the hiding close had also asked the
  // page.
  EXPECT_EQ(r["afterTwoCloses"], nlohmann::json::parse(R"([["close",null],["close",null]])"));
  EXPECT_EQ(r["visibleAfterCloses"], true);
  EXPECT_EQ(r["hiddenAgain"], true);
  EXPECT_EQ(r["visibleAfterQuit"], true);
  // The last "close" comes from the quit item: the close just before it hid the window and added
  // nothing.
  EXPECT_EQ(r["events"], nlohmann::json::parse(R"([["close",null],["close",null],["sync",null],["close",null]])"));
  // An unknown id is answered with false. A rejection would have thrown inside the script, and
  // none of these values would have come back.
  EXPECT_EQ(r["unknownItem"], false);
}

// A hidden window could only come back through a tray icon: with none shown,
// closing asks the page to quit, as with the setting off.
TEST(ClosePolicy, WithoutATrayHostCloseAsksThePageToQuit) {
  // The setting stays at its default, so this is the same close that hides the window in the test
  // above; only the tray host differs.
  test::PageRun run = run_with_tray_host(false, R"JS(
    await host.invoke("plugin:window|close", {});
    await until(() => events.length >= 1);
    return { visible: await visible(), events };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.result["visible"], true) << run.result.dump();
  EXPECT_EQ(run.result["events"], nlohmann::json::parse(R"([["close",null]])"));
}

TEST(ClosePolicy, WithoutASessionBusTheLayerFindsNoTrayHost) {
  test::HostHome home;
  test::HostOptions options;
  // Nothing creates `no-bus` in the fresh home, so a connection to that socket fails. This test
  // does not set the probe's tray variable, unlike the two above.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.root / "no-bus").string();
  test::PageRun run = test::run_in_page(home, std::string(kHelpers) + R"JS(
    await host.invoke("plugin:window|close", {});
    await until(() => events.length >= 1);
    return { visible: await visible(), events };
  )JS",
                                        std::chrono::seconds(90), options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.result["visible"], true) << run.result.dump();
  EXPECT_EQ(run.result["events"], nlohmann::json::parse(R"([["close",null]])"));
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// A pop-out's close request goes to its own page (which hands its tab back and then
// destroys the window); main hears of the destruction however it came about.
TEST(PopOutWindows, OpenOnOurOwnPagesAndCloseThroughTheirPage) {
  test::HostHome home;
  test::PageRun run = test::run_in_page(home, std::string(kHelpers) + R"JS(
    host.listen("velto://window-destroyed", (event) => events.push(["destroyed", event.payload]));
    const failure = async (call) => { try { await call; return null; } catch (error) { return String(error); } };
    const created = await host.invoke("plugin:webview|create_webview_window", {
      options: { label: "popout-w1", url: "index.html?popout=1", title: "Pop", width: 1160, height: 820,
                 minWidth: 640, minHeight: 480, resizable: true, focus: true } });
    const windows = await host.invoke("plugin:window|get_all_windows", {});
    const twice = await failure(host.invoke("plugin:webview|create_webview_window",
                                            { options: { label: "popout-w1", url: "index.html" } }));
    const badLabel = await failure(host.invoke("plugin:webview|create_webview_window",
                                               { options: { label: "settings", url: "index.html" } }));
    const remote = await failure(host.invoke("plugin:webview|create_webview_window",
                                             { options: { label: "popout-w2", url: "https://example.com/" } }));
    const badSize = await failure(host.invoke("plugin:webview|create_webview_window",
                                              { options: { label: "popout-w3", minWidth: "wide" } }));
    await host.invoke("plugin:window|close", { label: "popout-w1" });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const afterClose = await host.invoke("plugin:window|get_all_windows", {});
    const eventsAfterClose = events.slice();
    await host.invoke("plugin:window|destroy", { label: "popout-w1" });
    await until(() => events.length >= 1);
    return {
      created, windows, twice, badLabel, remote, badSize, afterClose, eventsAfterClose,
      after: await host.invoke("plugin:window|get_all_windows", {}),
      mainVisible: await visible(),
      events,
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  EXPECT_EQ(r["created"], nlohmann::json::parse(R"({"event":"created","label":"popout-w1"})"));
  EXPECT_EQ(r["windows"], nlohmann::json::parse(R"(["main","popout-w1"])"));
  // `failure` gives the error's text, or null when the call succeeds, so a request wrongly
  // accepted fails these comparisons too.
  EXPECT_EQ(r["twice"], "a window labelled popout-w1 already exists");
  // Each refused request has one thing wrong: this one has an acceptable page address, and the
  // next has an acceptable label with a remote address.
  EXPECT_EQ(r["badLabel"], "pop-out window labels must begin with \"popout-\"");
  EXPECT_EQ(r["remote"], "pop-out windows show the application's own pages only");
  // Only the field's name is required, which leaves the wording of the type error free to change.
  EXPECT_TRUE(r["badSize"].is_string() && r["badSize"].get<std::string>().find("minWidth") != std::string::npos)
      << r["badSize"];
  // The close request was held for the pop-out's page; main was not asked to quit.
  EXPECT_EQ(r["afterClose"], nlohmann::json::parse(R"(["main","popout-w1"])"));
  // An event that must not come cannot be waited for, so the script sleeps 300 ms after the close
  // and then copies the list.
  EXPECT_EQ(r["eventsAfterClose"], nlohmann::json::array());
  EXPECT_EQ(r["after"], nlohmann::json::parse(R"(["main"])"));
  EXPECT_EQ(r["mainVisible"], true);
  EXPECT_EQ(r["events"], nlohmann::json::parse(R"([["destroyed",{"label":"popout-w1"}]])"));
}

// The marker in localStorage outlives the first process because both starts share one home. The
// first run ends in a promise that never resolves, so it returns no result, and the file read
// below can only come from the second instance.
TEST(Restart, TheProcessFamilysRestartStartsANewInstance) {
  test::HostHome home;
  // The page restarts once; the second start finds the marker and reports.
  test::StartedHost first = test::start_host(home, R"JS(
    const host = window.__VELTO_HOST__;
    if (localStorage.getItem("restarted") === "1") return { afterRestart: true };
    localStorage.setItem("restarted", "1");
    await host.invoke("plugin:process|restart", {});
    await new Promise(() => {});
  )JS");
  // This waits for the first process only. An empty optional does not equal 0, so running out of
  // time fails the check below.
  std::optional<int> code = test::wait_for(first.child, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << test::read_text(first.child.stderr_path);
  ASSERT_TRUE(test::wait_for_file(first.out, std::chrono::seconds(60)));
  // The file can exist before its text is complete, and parsing half of it would throw.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(nlohmann::json::parse(test::read_text(first.out))["afterRestart"], true);
}

}  // namespace
}  // namespace velto
