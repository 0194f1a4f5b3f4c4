// Native web panes in the real host under Xvfb, with public pages stood in
// by tools/web-fixture (the panes' proxy): commands from the page's bridge,
// what reaches the fixture, and what the screen shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/web_fixture.h"
#include "support/x_input.h"
#include "support/x_screen.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The size of a PNG data URL's picture and the colours at its middle and near its corner.
constexpr const char* kLook = R"JS(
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
)JS";

// Body of an async function, since it awaits and returns at top level; it needs `look`, so kLook
// has to come first. The navigation listener is added before the pane opens, so early reports are
// kept. `loaded` waits twice: for the last report to name the address, then for an anchor request
// to succeed. Each refused load notes reports.length first and wants the refused address followed
// by the start page in the later reports, so an older report of the start page cannot end the
// wait. `until` gives up after 2400 sleeps of 50 ms, about two minutes.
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

// Script and test take turns. The script collects its refusals, shows the colour page, marks
// "pane-colour" and stops; the test counts pixels on the real screen and presses F9; the script
// then runs to its end and returns one object, which the rest of the test checks. The request log
// is read last, when the script has made all its requests.
TEST(WebPane, PanesShowPublicPagesOnlyAndAnswerForThem) {
  // Declared first so that it is destroyed last: the fixture and the host both use its folders.
  test::HostHome home;
  test::WebFixture fixture(home.logs);
  // Port 0 means that the fixture did not come up, and its own error output is shown as the
  // reason. Going on would leave the panes without the proxy that answers for the public names.
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::HostOptions options = fixture.host_options();
  // kLook goes in front because `look` is a const of the script and cannot be used before its
  // declaration has run. The call returns while the page is still working, which is what lets the
  // test look at the screen in between.
  test::StartedHost host = test::start_host(home, std::string(kLook) + kPaneScript, options);

  // The pane shows on the screen, not only in its own snapshot.
  ASSERT_TRUE(test::wait_for_file(fs::path(host.out.string() + ".pane-colour"), 120s));
  // Counts the pixels of exactly 30,144,255 until nine tenths of the pane, 108000 of 400 x 300 =
  // 120000, have that colour. The mark only tells that the page answered, and painting may come
  // later, so there are up to 400 tries 50 ms apart, about 20 seconds. A screen that could not be
  // read counts as 0 and is tried again.
  long shown = 0;
  for (int i = 0; i < 400 && shown < 400 * 300 * 9 / 10; i++) {
    shown = test::count_screen_colour(test::shared_display(), 30, 144, 255).value_or(0);
    if (shown < 400 * 300 * 9 / 10) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(shown, 400 * 300 * 9 / 10);
  // The upper limit, 121000, catches a pane drawn larger than its bounds; the lower one alone
  // would accept a pane that fills the window.
  EXPECT_LE(shown, 400 * 300 + 1000);
  test::PageInput input(host);
  // Lets the script go on. Its F9 listener was added before the mark was written, so the key
  // cannot come too early, and the pane stays on the colour page until then.
  ASSERT_TRUE(input.key("F9"));

  test::PageRun run = test::finish_host(host, 240s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // Refers into `run`, which has to stay alive for the checks below. Reading a missing key from a
  // const json is undefined behaviour, so each key used here must be one that the script returns.
  // For that reason `failure` gives null, not undefined, when a call succeeds.
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  const nlohmann::json& e = r["edges"];
  const std::string not_public = "Expected a public HTTP(S) URL";
  // Zero height is refused only when opening. An open pane accepts a zero width in
  // web_pane_set_bounds, which the script uses later to hide it.
  EXPECT_EQ(e["noArea"], "Web pane has no visible area");
  EXPECT_EQ(e["tooFar"], "Invalid web pane bounds");
  EXPECT_EQ(e["farEdge"], "Web pane is closed");  // 65536 itself is in range
  // The pane "none" was not opened, yet the answer is about the bounds: they are checked before
  // the pane is looked up. The case above passes that check with x at 65536 and so gets as far as
  // the lookup.
  EXPECT_EQ(e["negative"], "Invalid web pane bounds");
  EXPECT_EQ(e["privateUrl"], not_public);
  // The name is written with a trailing dot, "printer.local.", so a check for names that merely
  // end in ".local" would let it through.
  EXPECT_EQ(e["localName"], not_public);
  // The raw C++ string keeps both backslashes of the script and JavaScript reads them as one, so
  // the host is sent an address with a single backslash after the name.
  EXPECT_EQ(e["backslash"], "Invalid characters in web pane address");
  EXPECT_EQ(e["badId"], "Invalid web pane owner or ID");
  // Closing an unknown pane succeeds quietly, so a caller may close without knowing whether the
  // pane is still there. The second close of p1 at the end relies on the same rule.
  EXPECT_EQ(e["closeUnknown"], nullptr);
  // As with the bounds, the negative scroll is refused before the unknown pane is noticed.
  EXPECT_EQ(e["seekBad"], "Invalid playback position");
  EXPECT_EQ(e["anchorUnknown"], "Web pane is closed");
  EXPECT_EQ(e["again"], "Web pane is already open");
  // One call carries both a url and an action, the next carries neither; they get the same message
  // because the rule is exactly one of the two.
  EXPECT_EQ(e["both"], "Expected exactly one web pane destination or action");
  EXPECT_EQ(e["neither"], "Expected exactly one web pane destination or action");
  // Going back with no history is accepted and does nothing: the anchor read right after it is
  // still the start page's.
  EXPECT_EQ(e["backAtStart"], nullptr);
  EXPECT_EQ(r["first"], nlohmann::json::parse(R"({"url":"http://pages.test.example/","scrollY":0})"));
  // A copy of the last report, taken before any later navigation could replace it. As the whole
  // object is compared, a field added to the reports has to be added here too.
  EXPECT_EQ(r["afterLink"], nlohmann::json::parse(
                                R"({"url":"http://pages.test.example/colour","canGoBack":true,"canGoForward":false})"));
  EXPECT_EQ(r["afterBack"]["canGoForward"], true);
  // Without a display scale the picture has one pixel for each unit of the bounds; the scaled test
  // further down gets twice as many.
  EXPECT_EQ(r["whole"]["width"], 400);
  EXPECT_EQ(r["whole"]["height"], 300);
  EXPECT_EQ(r["whole"]["middle"], nlohmann::json::parse("[30,144,255]"));
  EXPECT_EQ(r["region"]["width"], 100);
  EXPECT_EQ(r["region"]["height"], 50);
  EXPECT_EQ(r["region"]["middle"], nlohmann::json::parse("[30,144,255]"));
  // The region starts at x 301 and is 100 wide, so it ends at 401, one past the pane's width of
  // 400. It is refused as a whole and not cut down to the part that fits.
  EXPECT_EQ(r["outside"], "Capture is outside the visible pane");
  // Zero width hides the pane but keeps it open: the capture fails with this message and not with
  // "Web pane is closed", and giving the width back makes the next capture 400 wide again.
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
  // Equality, not mere absence of the refused names: any other host would enlarge the set, and an
  // empty log, which would prove nothing, fails as well.
  EXPECT_EQ(hosts, std::set<std::string>{"pages.test.example"}) << log.dump();
  // These requests must have arrived. Otherwise the missing targets above could simply mean that
  // the redirecting pages were not loaded at all.
  for (const char* path : {"/redirect/private", "/redirect/loopback", "/redirect/local", "/attachment", "/opener"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
  // Nothing was saved from the attachment.
  for (const auto& file : fs::recursive_directory_iterator(home.root)) {
    // Looks through everything below the home folder and compares the file name alone, so it does
    // not matter which folder a download would have gone to.
    EXPECT_NE(file.path().filename(), "report.bin") << file.path();
  }
}

// Waits until the address has been reported and the anchor can be read, then takes both pictures
// from the same unmoved page, so that one can be compared with a crop of the other. The data URLs
// are returned whole, because the comparison is made outside the browser. The wait does not throw
// when its tries run out; the captures that follow then fail or differ.
constexpr const char* kScaledCapture = R"JS(
  const host = window.__VELTO_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let url = null;
  host.listen("velto://channel/nav-s1", ({ payload }) => { url = payload.url; });
  await host.invoke("web_pane_open", { paneId: "s1", url: "http://pages.test.example/blocks",
    bounds: { x: 20, y: 40, width: 400, height: 300 }, onNavigation: { channelId: "nav-s1" } });
  for (let i = 0; i < 2400; i++) {
    if (url === "http://pages.test.example/blocks" && await host.invoke("web_pane_get_anchor", { paneId: "s1" }).then(() => true, () => false)) break;
    await sleep(50);
  }
  const whole = await host.invoke("web_pane_capture_region", { paneId: "s1" });
  const region = await host.invoke("web_pane_capture_region", { paneId: "s1", region: { x: 10, y: 10, width: 100, height: 50 } });
  return { scale: devicePixelRatio, whole, region };
)JS";

// Each captured PNG passes pngcheck; the region is Pillow's crop of the whole
// pane at the display's scale, pixel for pixel.
TEST(WebPane, CapturesAtTheDisplaysScaleAreValidPngsAndCropAsPillowDoes) {
  test::HostHome home;
  test::WebFixture fixture(home.logs);
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::HostOptions options = fixture.host_options();
  // GTK takes its window scale from this variable when the program starts, so it has to be in the
  // options before the host is launched.
  options.env["GDK_SCALE"] = "2";
  test::PageRun run = test::run_in_page(home, kScaledCapture, 120s, options);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  // Stops here because the sizes and the crop box below are worked out for a scale of 2 and would
  // only give misleading differences at another one.
  ASSERT_EQ(r["scale"], 2) << "the display is not at scale 2";

  const fs::path captures = home.root / "captures.json";
  // The stream is a temporary: it is closed, and its contents written out, at the end of this
  // statement, before Python opens the file.
  std::ofstream(captures) << r.dump();
  // The crop box is the script's region at scale 2: x 10, y 10, 100 x 50 becomes left 20, top 20,
  // right 20 + 200 = 220, bottom 20 + 100 = 120. Both pictures are converted to RGBA first, so
  // equal bytes mean equal pixels whatever format each PNG was stored in. The decoded files are
  // written next to captures.json, where pngcheck finds them afterwards.
  const std::string compared = test::capture({"/usr/bin/python3", "-c", R"PY(
import base64, io, json, sys
from PIL import Image
shots = json.load(open(sys.argv[1]))
folder = sys.argv[1].rsplit("/", 1)[0]
images = {}
for name in ("whole", "region"):
    data = base64.b64decode(shots[name].split(",", 1)[1])
    open(folder + "/" + name + ".png", "wb").write(data)
    images[name] = Image.open(io.BytesIO(data)).convert("RGBA")
crop = images["whole"].crop((20, 20, 220, 120))
print(json.dumps({"whole": images["whole"].size, "region": images["region"].size,
                  "same": crop.tobytes() == images["region"].tobytes(),
                  "colours": len(set(images["region"].getdata()))}))
)PY",
                                              captures.string()});
  // Parsed without exceptions: if Python failed or printed something else, the value is not an
  // object and the next check shows the raw output.
  const nlohmann::json verdict = nlohmann::json::parse(compared, nullptr, false);
  ASSERT_TRUE(verdict.is_object()) << compared;
  EXPECT_EQ(verdict["whole"], nlohmann::json::parse("[800,600]")) << compared;
  EXPECT_EQ(verdict["region"], nlohmann::json::parse("[200,100]")) << compared;
  EXPECT_EQ(verdict["same"], true) << compared;
  // The region holds parts of the blocks, not one flat colour a wrong crop could also give.
  EXPECT_GE(verdict["colours"].get<int>(), 3) << compared;
  for (const char* name : {"whole.png", "region.png"}) {
    // Reads the PNG files that the Python step wrote, so it has to come after it. An exit code of
    // 0 means that pngcheck found no error.
    test::Child check = test::spawn({"/usr/bin/pngcheck", "-q", (home.root / name).string()}, {}, home.logs);
    EXPECT_EQ(test::wait_for(check, 30s), 0) << name << ": " << test::read_text(check.stdout_path);
  }
}

// Anchor requests that fail count as "not yet", so `timeOf` can poll straight through a page load;
// it gives up after 600 sleeps of 50 ms, about 30 seconds. The first wait is for a numeric
// timestampSec, because the first seek is meant for a video that is already loaded. The second
// seek is sent while the colour page is shown, so it has to load the video page before it can set
// the time.
constexpr const char* kVideoTimes = R"JS(
  const host = window.__VELTO_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const video = "http://pages.test.example/video";
  const call = (name, args = {}) => host.invoke(name, { paneId: "v1", ...args });
  const anchor = () => call("web_pane_get_anchor").catch(() => null);
  const timeOf = async (what, check) => {
    let last = null;
    for (let i = 0; i < 600; i++) {
      last = await anchor();
      if (last && check(last)) return last;
      await sleep(50);
    }
    throw new Error("timed out waiting for " + what + ": " + JSON.stringify(last));
  };
  await host.invoke("web_pane_open", { paneId: "v1", url: video,
    bounds: { x: 20, y: 40, width: 400, height: 300 }, onNavigation: { channelId: "nav-v1" } });
  const before = await timeOf("the video's metadata", (a) => a.url === video && typeof a.timestampSec === "number");
  // In the same page the seek sets the time; from another page it waits for the video to load.
  await call("web_pane_seek_anchor", { anchor: { url: video, timestampSec: 6.5 } });
  const inPlace = await timeOf("the seek in place", (a) => a.timestampSec >= 6.5);
  await call("web_pane_navigate", { url: "http://pages.test.example/colour" });
  await timeOf("the colour page", (a) => a.url.endsWith("/colour"));
  const away = await anchor();
  await call("web_pane_seek_anchor", { anchor: { url: video, timestampSec: 4 } });
  const back = await timeOf("the seek after a load", (a) => a.url === video && a.timestampSec >= 4);
  return { before, inPlace, away, back };
)JS";

// The fixture's video: ten seconds of flat colour, made by ffmpeg in `media`.
fs::path make_clip(const test::HostHome& home) {
  const fs::path media = home.root / "media";
  // ffmpeg does not create missing folders for its output.
  fs::create_directories(media);
  // The picture comes from ffmpeg's own colour source, so no sample file is needed: 10 frames a
  // second for 10 seconds, 160 x 120. The output of the command is not looked at here; callers
  // check that the clip exists before they use it.
  test::capture({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1e90ff:s=160x120:r=10:d=10",
                 "-c:v", "libvpx", "-b:v", "100k", (media / "clip.webm").string()});
  return media;
}

// The anchor's time is the page's first video's; a seek sets it in the page
// shown and, in another, once the video has loaded.
TEST(WebPane, AnAnchorCarriesTheVideosTimeAndASeekSetsItAgain) {
  test::HostHome home;
  // The clip is made before the fixture starts, as the fixture is handed its folder.
  const fs::path media = make_clip(home);
  ASSERT_TRUE(fs::exists(media / "clip.webm"));
  test::WebFixture fixture(home.logs, media);
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::PageRun run = test::run_in_page(home, kVideoTimes, 120s, fixture.host_options());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  // The video must not be at 6.5 already, or the script's wait for a time of at least 6.5 would
  // end without the seek having done anything.
  EXPECT_LT(r["before"]["timestampSec"].get<double>(), 6.5) << r.dump();
  // The time moves on from the seek only by playing, never back past it, and stays in the clip.
  EXPECT_LE(r["inPlace"]["timestampSec"].get<double>(), 10) << r.dump();
  EXPECT_FALSE(r["away"].contains("timestampSec")) << r.dump();  // a page without a video
  // The script waited for at least 4, so the time lies between 4 and 6.5: it comes from the second
  // seek and is not the earlier 6.5 remembered.
  EXPECT_LT(r["back"]["timestampSec"].get<double>(), 6.5) << r.dump();
}

// Drives the app's own interface. It uses helpers it does not define, such as store, until, mark
// and look, so their code must stand in front. Each `mark` hands the test a place on the screen,
// and the script then waits for the effect of the input made there. `typedInto` notes the count of
// Return presses before it marks, so a quick answer is not missed. The script ends by asking for a
// reload; page variables do not survive that, so the code for the new page carries `until` as
// source text.
const char* const kFlow = R"JS(
  const base = "http://pages.test.example";
  const ws = (await store().createWorkspace("网页工作区", null)).id;
  store().goToLibrary();
  (await until(() => store().activeTabId === null && document.querySelector('[aria-label="打开 网页工作区"]'), "the card")).click();
  await until(() => store().activeTabId === ws && document.querySelector(".study-workspace"), "the workspace view");
  const shownExplorer = () => { const e = document.querySelector("#workspace-explorer"); return e && visible(e) ? e : null; };
  if (!shownExplorer()) {
    (await until(() => [...document.querySelectorAll("[aria-label]")].find((el) =>
      el.getAttribute("aria-label").startsWith("展开/收起工作区资料栏") && visible(el)), "the explorer's toggle")).click();
  }
  const explorer = await until(shownExplorer, "the explorer");
  (await until(() => explorer.querySelector('[aria-label="更多资料操作"]'), "更多资料操作")).click();
  (await byText("浏览器")).click();
  const field = await until(() => explorer.querySelector('[aria-label="网页地址"]'), "the explorer's address field");
  mark("address", centreOf(field));

  // The pane is looked up each time: a tab shown again may be a new one.
  const pane = () => [...document.querySelectorAll('section.web-pane[aria-label="学习网页"]')].find(visible);
  await until(pane, "the web pane");
  const bar = () => pane()?.querySelector(".web-pane-address");
  const button = (label) => pane()?.querySelector('[aria-label="' + label + '"]');
  const press = async (label) => (await until(() => button(label) && !button(label).disabled && button(label), label)).click();
  const alert = () => pane()?.querySelector("[role=alert]")?.textContent ?? null;
  // Typing passes through shorter addresses: what the bar shows counts once Return went in.
  let entered = 0;
  addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target.classList?.contains("web-pane-address")) entered++;
  }, true);
  const typedInto = async (name) => {
    const count = entered;
    mark(name, centreOf(await until(bar, "the pane's address bar")));
    await until(() => entered > count, "Return in the bar");
  };
  // What went to the host, for the message of a failed wait.
  const sent = [];
  try {
    const bridge = window.__VELTO_HOST__, invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (command, args) => {
      if (command.startsWith("web_pane")) sent.push(command + " " + JSON.stringify(args?.url ?? args?.anchor ?? args?.action ?? ""));
      return invoke(command, args);
    };
  } catch {}
  const showing = (url, what, tries) => until(() => bar()?.value === url, what, tries).catch((error) => {
    throw new Error(error.message + " (the bar shows " + bar()?.value + ", " + (alert() ?? "no alert") +
      "; panes " + document.querySelectorAll("section.web-pane").length + "; sent " + sent.slice(-8).join(" | ") + ")");
  });
  await showing(base + "/", "the long page");
  await until(() => button("后退")?.disabled, "no history yet");
  await typedInto("bar");
  await showing(base + "/colour", "the colour page");
  await until(() => !button("后退").disabled, "history");
  const area = () => pane().querySelector(".web-pane-host-area");
  const settings = await until(() => [...document.querySelectorAll('[aria-label="设置"]')].find(visible), "设置");
  mark("colour", { box: screenBox(area()), settings: centreOf(settings) });
  await until(() => document.querySelector("dialog[open]"), "the settings dialog");
  mark("dialog");
  await until(() => !document.querySelector("dialog[open]"), "the dialog closed");

  await press("后退");
  await until(() => bar().value === base + "/" && !button("前进").disabled, "back");
  await press("前进");
  await until(() => bar().value === base + "/colour" && button("前进").disabled, "forward");
  let goOn = false;
  addEventListener("keydown", (event) => { if (event.key === "F9") goOn = true; }, true);
  mark("again", screenBox(area()));
  await until(() => goOn, "the screen check");

  // A region dragged over the page's screenshot becomes a picture card linked to the page.
  const images = () => Object.values(store().imagesByTarget ?? {}).flat();
  const webLinks = () => store().spatialLinks.filter((l) => l.to?.kind === "web-anchor");
  await press("截取区域到画布");
  const shot = await until(() => pane().querySelector('img[alt="网页截图"]'), "the capture overlay");
  await shot.decode();
  const screenshot = { width: shot.naturalWidth, height: shot.naturalHeight };
  mark("region", screenBox(shot));
  const made = await until(() => images().find((i) => webLinks().some((l) => l.from.elementIds?.includes(i.id))), "the captured card");
  await until(() => !pane().querySelector('img[alt="网页截图"]'), "the overlay closed");
  const captured = { ...(await look(made.imageDataUrl)), url: webLinks().find((l) => l.from.elementIds.includes(made.id)).to.url };

  // The reading position: scrolled by the page itself, then shown as "/".
  await typedInto("scroll");
  await showing(base + "/", "the scrolled page");
  const saveSpot = async (tries) => {
    const count = webLinks().length;
    await press("将当前位置链接到画布");
    return (await until(() => webLinks().length > count && webLinks()[webLinks().length - 1], "the position's card", tries)).to;
  };
  const saved = await saveSpot();
  await typedInto("away");
  await showing(base + "/colour", "away from the scrolled page");

  // Follow the card's link from the canvas: the page and its scroll come back.
  const link = webLinks().find((l) => l.to.scrollY === saved.scrollY && l.to.url === saved.url);
  const tabs = () => [...document.querySelectorAll('[role="tab"]')].filter(visible);
  (await until(() => tabs().find((t) => t.textContent.includes("全局画布")), "the canvas tab").catch((error) => {
    throw new Error(error.message + " (tabs: " + tabs().map((t) => t.textContent).join(", ") + ")");
  })).click();
  const badge = await until(() => [...document.querySelectorAll('[data-spatial-link-badge="' + link.id + '"]')].find(visible), "the card's badge");
  mark("badge", centreOf(badge));
  await showing(base + "/", "the card's page", 1200);
  // The scroll lands once the page has loaded: read it until it does.
  let returned = null;
  for (let i = 0; i < 60 && !(returned && Math.abs(returned.scrollY - 2500) < 1); i++) {
    returned = await saveSpot(200).catch(() => null);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }

  // A video: played by a click in the pane (the pane's page, not this one, sees it), its time
  // linked to the canvas, and brought back by the card from another page. The time is read
  // in the pane's page itself.
  const video = base + "/video";
  const clock = () => window.__VELTO_HOST__.invoke("probe_child_eval", { uri: video,
    expression: "(() => { const v = document.querySelector('video'); return v && v.readyState >= 1 ? { time: v.currentTime, paused: v.paused } : null; })()" })
    .catch(() => null);
  const clockWhen = async (check, what) => {
    let last = null;
    for (let i = 0; i < 2400; i++) {
      last = await clock();
      if (last && check(last)) return last;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error("timed out waiting for " + what + ": " + JSON.stringify(last));
  };
  await typedInto("video");
  await showing(video, "the video page");
  const paused = await clockWhen(() => true, "the video's metadata");
  const box = screenBox(area());
  mark("play", { x: box.left + 40, y: box.top + 30 });
  const playing = await clockWhen((c) => !c.paused && c.time > 0, "the video playing");
  const later = await clockWhen((c) => c.time >= Math.max(1, playing.time + 0.5), "the video playing on");
  const savedVideo = await saveSpot();
  const videoLink = webLinks().at(-1);
  await typedInto("after-video");
  await showing(base + "/colour", "away from the video");
  (await until(() => tabs().find((t) => t.textContent.includes("全局画布")), "the canvas tab")).click();
  const videoBadge = await until(() => [...document.querySelectorAll('[data-spatial-link-badge="' + videoLink.id + '"]')].find(visible), "the video card's badge");
  mark("video-badge", centreOf(videoBadge));
  await showing(video, "the video card's page", 1200);
  // A new load starts paused at 0: only the card's seek sets the time again.
  const videoBack = await clockWhen((c) => c.time >= savedVideo.timestampSec - 0.05, "the video's time back");

  await typedInto("last");
  await showing(base + "/colour", "the colour page again");
  // One more pane straight from the bridge, under a name the reloaded page knows.
  await window.__VELTO_HOST__.invoke("web_pane_open", { paneId: "left-behind", url: base + "/colour",
    bounds: { x: 0, y: 0, width: 40, height: 30 }, onNavigation: { channelId: "left-behind" } });
  mark("before-reload", screenBox(area()));
  let released = false;
  addEventListener("keyup", (event) => { if (event.key === "F9") released = true; }, true);
  await until(() => released, "the screen check before the reload");
  // The test waits for a frame after the key: the reload comes after it.
  for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  const ready = `
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    const host = window.__VELTO_HOST__;
    const failure = async (call) => { try { await call; return null; } catch (error) { return String(error); } };
    const anchor = await failure(host.invoke("web_pane_get_anchor", { paneId: "left-behind" }));
    const reopened = await failure(host.invoke("web_pane_open", { paneId: "left-behind",
      url: "http://pages.test.example/", bounds: { x: 0, y: 0, width: 40, height: 30 }, onNavigation: { channelId: "again" } }));
    return { anchor, reopened };
  `;
  const then = `
    // Ends on the key's release, once the test's press has been taken.
    await new Promise((resolve) => addEventListener("keyup", (event) => { if (event.key === "F9") resolve(); }, true));
    return { done: true };
  `;
  const until_ = until.toString();
  return {
    ws, screenshot, captured, saved, returned, paused, playing, later, savedVideo, videoBack,
    probeVisit: { reload: true, url: location.href, width: innerWidth, height: innerHeight,
                  ready: "const until = " + until_ + ";" + ready, then },
  };
)JS";

// The marks are awaited here in the order in which the script writes them, and most of them hold
// the script until the matching input arrives. A step added or moved on one side has to be added
// or moved on the other, or both wait until they time out.
TEST(WebPane, ABrowserPageFromAWorkspaceGoesBackHidesUnderADialogLinksItsPositionCapturesACardAndGoesWithAReload) {
  // Checked before anything is started, so a build without this chunk stops with its own message
  // and not in one of the script's long waits.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  const fs::path media = make_clip(home);
  ASSERT_TRUE(fs::exists(media / "clip.webm"));
  test::WebFixture fixture(home.logs, media);
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::HostOptions options = fixture.host_options();
  test::StartedHost host =
      test::start_host(home, test::app_store_prelude() + test::page_input_helpers() + kLook + kFlow, options);
  // Waits for the file that the script's mark of this name leaves beside the host's output. ASSERT
  // macros need a void function, so a timeout is recorded with ADD_FAILURE and null is returned;
  // callers that need the place check is_object(). Where the result is dropped, the call serves
  // only as a wait, and the test goes on after a timeout.
  auto mark = [&](const std::string& name) {
    const fs::path path = host.out.string() + "." + name;
    if (!test::wait_for_file(path, 150s)) {
      ADD_FAILURE() << name << ": " << test::read_text(host.out) << test::read_text(host.child.stderr_path);
      return nlohmann::json();
    }
    return nlohmann::json::parse(test::read_text(path), nullptr, false);
  };
  // Page coordinates may have fractions; the cast drops them, so 120.5 becomes 120. Reading a
  // place from null throws, which is why callers check for an object first.
  auto point = [](const nlohmann::json& at) {
    return std::pair<int, int>{static_cast<int>(at["x"].get<double>()), static_cast<int>(at["y"].get<double>())};
  };
  test::PageInput input(host);
  // Control+A selects the old address so that typing replaces it. An ASSERT in here leaves only
  // this lambda, so each call is wrapped in ASSERT_NO_FATAL_FAILURE to end the test as well.
  auto go_to = [&](const nlohmann::json& at, const std::string& address) {
    ASSERT_TRUE(at.is_object()) << at.dump();
    ASSERT_TRUE(input.click(point(at)));
    ASSERT_TRUE(input.chord({"Control_L"}, "a"));
    ASSERT_TRUE(input.type(address));
    ASSERT_TRUE(input.key("Return"));
  };
  // The first address goes into the explorer's field, which brings up the pane; the second goes
  // into the pane's own bar, which gives it a page to go back to.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("address"), "http://pages.test.example/"));
  ASSERT_NO_FATAL_FAILURE(go_to(mark("bar"), "http://pages.test.example/colour"));

  // The pane covers its placeholder exactly: the page's colour fills its box on the screen.
  nlohmann::json colour = mark("colour");
  ASSERT_TRUE(colour.is_object());
  const long area = static_cast<long>(colour["box"]["width"].get<double>() * colour["box"]["height"].get<double>());
  // A collapsed box must not get through: with an area of 0 both limits below would be 0, and a
  // screen without the colour would pass.
  ASSERT_GT(area, 10000) << colour.dump();
  // Three percent either way: a pane of 120000 pixels may show 116400 to 123600. The same limits
  // serve after the dialog and before the reload, so the pane has to keep its size through the
  // whole flow.
  const long low = area * 97 / 100, high = area * 103 / 100;
  const long shown = test::colour_on_screen(low, high);
  EXPECT_TRUE(shown >= low && shown <= high) << shown << " of " << colour.dump();
  // A dialog over the page hides the pane; closing it brings the pane back.
  ASSERT_TRUE(input.click(point(colour["settings"])));
  mark("dialog");
  // Less than one percent of the area, not zero, so that a few pixels of the same colour elsewhere
  // on the screen do not count as a visible pane.
  EXPECT_LT(test::colour_on_screen(0, area / 100), area / 100);
  // Once the dialog is gone the script goes back and forward in the pane's history before it marks
  // "again", so the next count covers the pane's return after the dialog and the forward step
  // together.
  ASSERT_TRUE(input.key("Escape"));
  mark("again");
  const long again = test::colour_on_screen(low, high);
  EXPECT_TRUE(again >= low && again <= high) << again;
  // The script holds the colour page still until this key, so the count above cannot meet the
  // capture overlay that it opens next.
  ASSERT_TRUE(input.key("F9"));

  // The middle half of the screenshot, dragged.
  nlohmann::json region = mark("region");
  ASSERT_TRUE(region.is_object());
  const double left = region["left"], top = region["top"], width = region["width"], height = region["height"];
  // From a quarter to three quarters of each side: on a box 400 wide the x values are 100, 200 and
  // 300 from its left edge, which selects 200, half the width. The captured card's size is checked
  // against this half.
  ASSERT_TRUE(input.drag({{static_cast<int>(left + width / 4), static_cast<int>(top + height / 4)},
                          {static_cast<int>(left + width / 2), static_cast<int>(top + height / 2)},
                          {static_cast<int>(left + width * 3 / 4), static_cast<int>(top + height * 3 / 4)}}));

  // The page scrolls itself to 2500 and then shows its address as "/". The saved link therefore
  // has no y in its address, and only its scrollY can bring the position back later.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("scroll"), "http://pages.test.example/?y=2500"));
  // Leaves the scrolled page, so that following the card has to load it again and cannot find it
  // still in place.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("away"), "http://pages.test.example/colour"));
  nlohmann::json badge = mark("badge");
  ASSERT_TRUE(badge.is_object());
  // The script has switched to the canvas tab before marking the badge. This click follows the
  // card, and the script then saves the position repeatedly until the scroll is back near 2500.
  ASSERT_TRUE(input.click(point(badge)));

  // The click that plays the video lands in the pane's own page, which the app's page never
  // sees: the video's time moving on is its acknowledgement, which the page waits for.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("video"), "http://pages.test.example/video"));
  nlohmann::json play = mark("play");
  ASSERT_TRUE(play.is_object());
  {
    // Sent over a connection of its own, without the waiting that `input` does for the app's page.
    // The pointer is moved before the button goes down, as X delivers a press where the pointer
    // is. The connection closes with this block, before `input` is used again.
    std::unique_ptr<test::XInput> x = test::XInput::open(test::shared_display());
    ASSERT_TRUE(x) << "cannot open the X display";
    x->motion(point(play));
    x->button(1, true);
    x->button(1, false);
  }
  // This mark comes only after the video has played for a while and its time has been saved to a
  // card, so the typing cannot interrupt the playback being measured.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("after-video"), "http://pages.test.example/colour"));
  nlohmann::json video_badge = mark("video-badge");
  ASSERT_TRUE(video_badge.is_object());
  ASSERT_TRUE(input.click(point(video_badge)));

  // Before the reload the pane shows.
  ASSERT_NO_FATAL_FAILURE(go_to(mark("last"), "http://pages.test.example/colour"));
  // By now the script has also opened the pane "left-behind", 40 x 30 and on the same colour page,
  // so up to 1200 pixels of it can be part of the next count.
  mark("before-reload");
  const long before = test::colour_on_screen(low, high);
  EXPECT_TRUE(before >= low && before <= high) << before;
  // The script waits for the key's release and three more frames before it returns and so causes
  // the reload; the press can thus be acknowledged by the page that received it.
  ASSERT_TRUE(input.key("F9"));
  // The answer of the code that the script supplied for the reloaded page: the outcome of asking
  // the old pane for its anchor and of opening a new one under the same name.
  nlohmann::json reloaded = test::visit_ready(host, 150s);
  ASSERT_TRUE(reloaded.is_object()) << reloaded.dump();
  // The old page's panes went with it: the registry has no entry and the window no view of that name.
  EXPECT_EQ(reloaded["anchor"], "Web pane is closed") << reloaded.dump();
  // Null means that the open succeeded. A pane still registered under this name would have given
  // "Web pane is already open", as the first test shows.
  EXPECT_EQ(reloaded["reopened"], nullptr) << reloaded.dump();
  // The new page counts its input afresh: a move (taken by where it lands) first.
  ASSERT_TRUE(input.move({static_cast<int>(left + width / 3), static_cast<int>(top + height / 3)}));
  // The release of this key resolves the promise that the reloaded page waits on; its result is
  // the {"done":true} checked at the end.
  ASSERT_TRUE(input.key("F9"));

  test::PageRun run = test::finish_host(host, 180s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  // The card holds the dragged half of the screenshot, of the page's colour, linked to its page.
  EXPECT_NEAR(r["captured"]["width"].get<double>(), r["screenshot"]["width"].get<double>() / 2, 2) << r.dump();
  EXPECT_NEAR(r["captured"]["height"].get<double>(), r["screenshot"]["height"].get<double>() / 2, 2) << r.dump();
  EXPECT_EQ(r["captured"]["middle"], nlohmann::json::parse("[30,144,255]")) << r.dump();
  EXPECT_EQ(r["captured"]["url"], "http://pages.test.example/colour") << r.dump();
  // The position saved, and read again after following its card from the canvas.
  EXPECT_EQ(r["saved"]["url"], "http://pages.test.example/") << r.dump();
  EXPECT_NEAR(r["saved"]["scrollY"].get<double>(), 2500, 1) << r.dump();
  // The script's loop does not throw when its 60 tries run out; it returns its last reading, or
  // null if that attempt to save failed. Whether the scroll came back is therefore decided here.
  ASSERT_TRUE(r["returned"].is_object()) << r.dump();
  EXPECT_EQ(r["returned"]["url"], "http://pages.test.example/") << r.dump();
  EXPECT_NEAR(r["returned"]["scrollY"].get<double>(), 2500, 1) << r.dump();
  // The video stood still until the click and then played on; its card brought the time back.
  EXPECT_EQ(r["paused"], nlohmann::json::parse(R"({"time":0,"paused":true})")) << r.dump();
  // The script took the second reading only once it was at least half a second past the first, so
  // equal times would mean that its wait did not work.
  EXPECT_GT(r["later"]["time"].get<double>(), r["playing"]["time"].get<double>()) << r.dump();
  EXPECT_EQ(r["savedVideo"]["url"], "http://pages.test.example/video") << r.dump();
  // The position was saved after that reading with the video still running, so its time can be
  // equal or later but not earlier.
  EXPECT_GE(r["savedVideo"]["timestampSec"].get<double>(), r["later"]["time"].get<double>()) << r.dump();
  // The 0.05 is the allowance that the script used in its own wait, since a seek may land slightly
  // before the requested time. The two have to be changed together.
  EXPECT_GE(r["videoBack"]["time"].get<double>(), r["savedVideo"]["timestampSec"].get<double>() - 0.05) << r.dump();
  EXPECT_EQ(r["probeVisit"]["then"], nlohmann::json::parse(R"({"done":true})")) << r.dump();
}

}  // namespace
}  // namespace velto
