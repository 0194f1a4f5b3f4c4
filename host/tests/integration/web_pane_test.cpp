// Native web panes in the real host under Xvfb, with public pages stood in
// by tools/web-fixture (the panes' proxy): commands from the page's bridge,
// what reaches the fixture, and what the screen shows.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/x_screen.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture, stopped with the test.
struct WebFixture {
  test::Child child;
  int port = 0;
  explicit WebFixture(const fs::path& logs) {
    child = test::spawn({(test::source_root() / "node_modules/.bin/tsx").string(),
                         (test::source_root() / "tools/web-fixture/main.ts").string()},
                        {}, logs);
    for (int i = 0; i < 1200 && port == 0; i++) {
      std::this_thread::sleep_for(25ms);
      nlohmann::json line = nlohmann::json::parse(test::read_text(child.stdout_path), nullptr, false);
      if (line.is_object()) port = line["port"];
    }
  }
  ~WebFixture() {
    test::kill_child(child, SIGTERM);
    test::wait_for(child, 5s);
  }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port); }
  nlohmann::json log() const {
    return nlohmann::json::parse(test::capture({"/usr/bin/curl", "-s", proxy() + "/__control/log"}), nullptr, false);
  }
};

constexpr const char* kPaneScript = R"JS(
  const host = window.__VELTO_HOST__;
  const failure = async (call) => { try { await call; return null; } catch (error) { return String(error); } };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test, what) => {
    for (let i = 0; i < 2400; i++) { if (await test()) return; await sleep(50); }
    throw new Error("timed out waiting for " + what);
  };
  const reports = [];
  host.listen("velto://channel/nav-p1", ({ payload }) => reports.push(payload));
  const last = () => reports[reports.length - 1] ?? {};
  const base = "http://pages.test.example";
  const bounds = { x: 20, y: 40, width: 400, height: 300 };
  const open = (paneId, url, b = bounds) =>
    host.invoke("web_pane_open", { paneId, url, bounds: b, onNavigation: { channelId: "nav-" + paneId } });
  const call = (name, args) => host.invoke(name, { paneId: "p1", ...args });
  const mark = (name) => host.invoke("probe_mark", { name });
  // The colour of the middle of a captured PNG and its size.
  const look = async (dataUrl) => {
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const [r, g, b] = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    const corner = [...context.getImageData(2, 2, 1, 1).data.slice(0, 3)];
    return { width: canvas.width, height: canvas.height, middle: [r, g, b], corner };
  };
  const loaded = async (url) => {
    await until(() => last().url === url, url);
    await until(async () => (await failure(call("web_pane_get_anchor"))) === null, "anchor of " + url);
  };

  const edges = {
    noArea: await failure(open("p0", base + "/", { ...bounds, height: 0 })),
    tooFar: await failure(open("p0", base + "/", { ...bounds, x: 65536.5 })),
    farEdge: await failure(host.invoke("web_pane_set_bounds", { paneId: "none", bounds: { ...bounds, x: 65536 } })),
    negative: await failure(host.invoke("web_pane_set_bounds", { paneId: "none", bounds: { ...bounds, y: -0.5 } })),
    privateUrl: await failure(open("p0", "http://192.168.1.5/")),
    localName: await failure(open("p0", "http://printer.local./")),
    backslash: await failure(open("p0", "http://pages.test.example\\x")),
    badId: await failure(open("a.b", base + "/")),
    closeUnknown: await failure(host.invoke("web_pane_close", { paneId: "never" })),
    seekBad: await failure(host.invoke("web_pane_seek_anchor", { paneId: "none", anchor: { url: base + "/", scrollY: -1 } })),
    anchorUnknown: await failure(host.invoke("web_pane_get_anchor", { paneId: "none" })),
  };

  await open("p1", "HTTP://Pages.Test.Example/");
  edges.again = await failure(open("p1", base + "/"));
  await loaded(base + "/");
  edges.both = await failure(call("web_pane_navigate", { url: base + "/", action: "reload" }));
  edges.neither = await failure(call("web_pane_navigate", {}));
  edges.backAtStart = await failure(call("web_pane_navigate", { action: "back" }));
  const first = await call("web_pane_get_anchor");

  await call("web_pane_navigate", { url: base + "/colour" });
  await loaded(base + "/colour");
  const afterLink = { ...last() };
  let screenChecked = false;
  addEventListener("keydown", (event) => { if (event.key === "F9") screenChecked = true; });
  await mark("pane-colour");
  await until(() => screenChecked, "the screen check");
  const whole = await look(await call("web_pane_capture_region"));
  const region = await look(await call("web_pane_capture_region", { region: { x: 10, y: 10, width: 100, height: 50 } }));
  const outside = await failure(call("web_pane_capture_region", { region: { x: 301, y: 0, width: 100, height: 10 } }));

  await call("web_pane_navigate", { action: "back" });
  await until(() => last().url === base + "/" && last().canGoForward, "back");
  const afterBack = { ...last() };
  await call("web_pane_navigate", { action: "forward" });
  await until(() => last().url === base + "/colour" && !last().canGoForward, "forward");

  // A different document: the seek loads it and scrolls once it has loaded.
  await call("web_pane_seek_anchor", { anchor: { url: base + "/", scrollY: 1500 } });
  await until(async () => {
    const anchor = await call("web_pane_get_anchor").catch(() => null);
    return anchor !== null && anchor.url === base + "/" && Math.abs(anchor.scrollY - 1500) < 1;
  }, "the seek");

  // Refused redirects and new windows, an attachment: the pane stays, nothing lands.
  // Each refused load ends with the pane back at the page it showed.
  for (const path of ["/redirect/private", "/redirect/loopback", "/redirect/local", "/attachment"]) {
    const from = reports.length;
    await call("web_pane_navigate", { url: base + path });
    await until(() => reports.slice(from).some((r) => r.url === base + path), "the start of " + path);
    await until(() => reports.slice(from).some((r, i, after) => i > 0 && r.url === base + "/" &&
      after.slice(0, i).some((s) => s.url === base + path)), "the end of " + path);
  }
  await call("web_pane_navigate", { url: base + "/opener" });
  await until(() => last().url === base + "/colour?from=open", "the opener's window in place");
  await call("web_pane_navigate", { url: base + "/colour?after" });
  await loaded(base + "/colour?after");

  await call("web_pane_navigate", { url: base + "/fullscreen" });
  await loaded(base + "/fullscreen");
  await until(async () => (await look(await call("web_pane_capture_region"))).corner[0] === 204, "fullscreen");

  await call("web_pane_set_bounds", { bounds: { ...bounds, width: 0 } });
  const hidden = await failure(call("web_pane_capture_region"));
  await call("web_pane_set_bounds", { bounds: { ...bounds, x: 60 } });
  const shown = (await look(await call("web_pane_capture_region"))).width;
  const closed = await failure(call("web_pane_close"));
  const afterClose = await failure(call("web_pane_get_anchor"));
  const closedAgain = await failure(call("web_pane_close"));
  return { edges, first, afterLink, whole, region, outside, afterBack, hidden, shown, closed, afterClose, closedAgain };
)JS";

TEST(WebPane, PanesShowPublicPagesOnlyAndAnswerForThem) {
  test::HostHome home;
  WebFixture fixture(home.logs);
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::HostOptions options;
  options.exit_after_script = true;
  options.env["VELTO_PROBE_PANE_PROXY"] = fixture.proxy();
  test::StartedHost host = test::start_host(home, kPaneScript, options);

  // The pane shows on the screen, not only in its own snapshot.
  ASSERT_TRUE(test::wait_for_file(fs::path(host.out.string() + ".pane-colour"), 120s));
  long shown = 0;
  for (int i = 0; i < 400 && shown < 400 * 300 * 9 / 10; i++) {
    shown = test::count_screen_colour(test::shared_display(), 30, 144, 255).value_or(0);
    if (shown < 400 * 300 * 9 / 10) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(shown, 400 * 300 * 9 / 10);
  EXPECT_LE(shown, 400 * 300 + 1000);
  test::PageInput input(host);
  ASSERT_TRUE(input.key("F9"));

  test::PageRun run = test::finish_host(host, 240s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  const nlohmann::json& e = r["edges"];
  const std::string not_public = "Expected a public HTTP(S) URL";
  EXPECT_EQ(e["noArea"], "Web pane has no visible area");
  EXPECT_EQ(e["tooFar"], "Invalid web pane bounds");
  EXPECT_EQ(e["farEdge"], "Web pane is closed");  // 65536 itself is in range
  EXPECT_EQ(e["negative"], "Invalid web pane bounds");
  EXPECT_EQ(e["privateUrl"], not_public);
  EXPECT_EQ(e["localName"], not_public);
  EXPECT_EQ(e["backslash"], "Invalid characters in web pane address");
  EXPECT_EQ(e["badId"], "Invalid web pane owner or ID");
  EXPECT_EQ(e["closeUnknown"], nullptr);
  EXPECT_EQ(e["seekBad"], "Invalid playback position");
  EXPECT_EQ(e["anchorUnknown"], "Web pane is closed");
  EXPECT_EQ(e["again"], "Web pane is already open");
  EXPECT_EQ(e["both"], "Expected exactly one web pane destination or action");
  EXPECT_EQ(e["neither"], "Expected exactly one web pane destination or action");
  EXPECT_EQ(e["backAtStart"], nullptr);
  EXPECT_EQ(r["first"], nlohmann::json::parse(R"({"url":"http://pages.test.example/","scrollY":0})"));
  EXPECT_EQ(r["afterLink"], nlohmann::json::parse(
                                R"({"url":"http://pages.test.example/colour","canGoBack":true,"canGoForward":false})"));
  EXPECT_EQ(r["afterBack"]["canGoForward"], true);
  EXPECT_EQ(r["whole"]["width"], 400);
  EXPECT_EQ(r["whole"]["height"], 300);
  EXPECT_EQ(r["whole"]["middle"], nlohmann::json::parse("[30,144,255]"));
  EXPECT_EQ(r["region"]["width"], 100);
  EXPECT_EQ(r["region"]["height"], 50);
  EXPECT_EQ(r["region"]["middle"], nlohmann::json::parse("[30,144,255]"));
  EXPECT_EQ(r["outside"], "Capture is outside the visible pane");
  EXPECT_EQ(r["hidden"], "Capture is outside the visible pane");
  EXPECT_EQ(r["shown"], 400);
  EXPECT_EQ(r["closed"], nullptr);
  EXPECT_EQ(r["afterClose"], "Web pane is closed");
  EXPECT_EQ(r["closedAgain"], nullptr);

  // The refused redirects' and windows' targets were never asked for.
  nlohmann::json log = fixture.log();
  ASSERT_TRUE(log.is_array()) << log.dump();
  std::set<std::string> hosts, paths;
  for (const auto& request : log) {
    hosts.insert(request["host"].get<std::string>());
    paths.insert(request["path"].get<std::string>());
  }
  EXPECT_EQ(hosts, std::set<std::string>{"pages.test.example"}) << log.dump();
  for (const char* path : {"/redirect/private", "/redirect/loopback", "/redirect/local", "/attachment", "/opener"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
  // Nothing was saved from the attachment.
  for (const auto& file : fs::recursive_directory_iterator(home.root)) {
    EXPECT_NE(file.path().filename(), "report.bin") << file.path();
  }
}

}  // namespace
}  // namespace velto
