// A guest in the real window: the owner, a Chromium device beside the test,
// makes a password edit link with the share client's create. The host, on its
// own library, gets `velto://s/<token>` from a second launch, types the
// password and a nickname by XTest and presses "进入协作房间"; it shows the
// owner's stroke and cursor while his pen is still down, paints the stroke
// once stored, draws one of its own into the owner's database, follows the
// owner's zoom after "点击跟随", shows his laser with its white core, and
// "返回书架" brings back its library as it was, with no guest database left.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/room_devices.h"
#include "support/x_screen.h"

namespace velto {
namespace {
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

const char* const kOwnerId = "acct-link-owner";
const char* const kOwnerName = "周禾";
const char* const kOwnerPhone = "13600136047";
const char* const kGuestId = "acct-link-guest";
const char* const kGuestToken = "pat-link-guest-47";
// The page waits until its fields hold exactly this nickname and password, and the nickname is
// compared again with the author name the owner's device reports.
const char* const kNickname = "guest47";
const char* const kLinkPassword = "pw47-room";

// The script and the test move in lockstep. Each mark tells the test where to press or what state
// has been reached, and the script then waits for the effect before it gives the next one, so the
// marks must be taken in the order they are written here. Values are spliced in as JSON, which
// quotes them as JavaScript literals. The measurements made along the way, ink, zoom and the
// library before and after, come back in the returned object for the checks at the end.
std::string guest_script(const nlohmann::json& shared) {
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() +
         test::room_page_helpers() + "const SHARED = " + shared.dump() +
         ", NAME = " + nlohmann::json(kNickname).dump() + ", PASSWORD = " + nlohmann::json(kLinkPassword).dump() +
         R"JS(;
    const board = "board:" + SHARED.workspaceId;
    const strokes = () => store().strokesByTarget[board] ?? [];
    const library = () => ({ documents: store().documents.map((d) => d.id).sort(), active: store().activeTabId });
    const guestDatabases = async () =>
      (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith("VeltoGuest-"));
    await until(() => document.querySelector(".vel-library") || document.body.textContent.includes("全部文档"), "the library");
    const before = library();
    mark("ready", { before });

    // The landing the second launch's link opened.
    const field = (label) => () =>
      [...document.querySelectorAll("label.vel-guest-field")].find((l) => l.textContent.startsWith(label))?.querySelector("input");
    mark("nickname", await placeOf(field("昵称"), "the nickname field"));
    await until(() => field("昵称")()?.value === NAME, "the typed nickname");
    mark("password", await placeOf(field("输入访问密码"), "the password field"));
    await until(() => field("输入访问密码")()?.value === PASSWORD, "the typed password");
    const join = () => [...document.querySelectorAll("form.vel-guest-form button")].find((b) => b.textContent.trim() === "进入协作房间" && !b.disabled);
    mark("join", await placeOf(join, "进入协作房间"));
    await until(() => strokes().some((s) => s.id === SHARED.first), "the owner's stroke in the room");
    const inGuestDatabase = (await guestDatabases()).length;
    const canvasEl = await steady(await until(() => document.querySelector(".vel-live-canvas"), "the canvas"), "the canvas");
    const inkBefore = await steadyInk();
    mark("in-room", { ink: inkBefore });

    // Before pen-up: the stroke drawn live in the collaboration overlay, with the owner's cursor and name.
    const live = () => {
      const overlay = document.querySelector(".collab-overlay");
      const line = overlay?.querySelector("[data-live-stroke] polyline");
      const cursor = [...(overlay?.querySelectorAll(".collab-cursor") ?? [])].find(
        (c) => c.querySelector(".collab-cursor-name")?.textContent === "房主" && visible(c));
      return (line?.getAttribute("points") ?? "").split(" ").length >= 4 && cursor ? { stored: strokes().length } : null;
    };
    mark("live", await until(live, "the owner's live stroke and cursor", 3600));
    await until(() => strokes().length === 2, "the owner's new stroke", 3600);
    const ownerStroke = strokes().find((s) => s.id !== SHARED.first).id;
    let ink = 0;
    await until(() => (ink = inkOf()) > inkBefore + 30, "the owner's new stroke painted", 3600).catch((error) => {
      throw new Error(error.message + " (ink " + ink + " after " + inkBefore + ")");
    });
    await settled();
    const canvas = canvasEl.getBoundingClientRect();
    mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.6, ownerStroke });
    await until(() => strokes().length === 3, "the stroke drawn here");
    const own = strokes().find((s) => s.id !== SHARED.first && s.id !== ownerStroke).id;
    mark("drew", { stroke: own });

    // Following the owner: his zoom comes to this view.
    const zoomOf = () => {
      const shown = /scale\(([^)]+)\)/.exec(document.querySelector(".collab-overlay svg > g")?.getAttribute("transform") ?? "");
      return shown ? Number(shown[1]) : NaN;
    };
    mark("follow", await placeOf(() => document.querySelector("[aria-label='点击跟随 房主']"), "点击跟随 房主"));
    await until(() => document.querySelector("[aria-label='正在跟随 房主 · 点击退出']"), "following 房主");
    let zoomBefore = NaN;
    for (let same = 0, tries = 0; same < 10 && tries < 600; tries++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const now = zoomOf();
      same = now === zoomBefore ? same + 1 : 0;
      zoomBefore = now;
    }
    mark("following", { zoom: zoomBefore });
    let zoomAfter = NaN;
    await until(() => (zoomAfter = zoomOf()) > zoomBefore * 1.2, "the owner's zoom followed", 3600).catch((error) => {
      throw new Error(error.message + " (zoom " + zoomAfter + " after " + zoomBefore + ")");
    });

    // The owner's laser: where his pen holds still, a dot of its colour with a white core.
    mark("laser-ready", {});
    const laserShown = () => {
      const core = document.querySelector(".collab-overlay .collab-laser .collab-laser-core");
      const dot = core?.previousElementSibling;
      const c = core?.getBoundingClientRect();
      return c && c.width > 0 && dot ? { c, d: dot.getBoundingClientRect() } : null;
    };
    let spot = null;
    for (let still = 0, last = ""; still < 4; await frame()) {
      spot = await until(laserShown, "the owner's laser", 3600);
      const now = JSON.stringify(spot.c);
      still = now === last ? still + 1 : 0;
      last = now;
    }
    mark("laser", {
      x: screenX + spot.c.left + spot.c.width / 2,
      y: screenY + spot.c.top + spot.c.height / 2,
      core: spot.c.width / 2,
      dot: spot.d.width / 2,
    });

    mark("leave", await placeOf(() => document.querySelector(".vel-guest-bar [aria-label='返回书架']"), "返回书架"));
    await until(() => !document.querySelector(".vel-guest-bar") && store().libraryReady, "the library again");
    let left = await guestDatabases();
    for (let i = 0; i < 400 && left.length; i++) {
      await new Promise((resolve) => setTimeout(resolve, 25));
      left = await guestDatabases();
    }
    return { before, after: library(), inGuestDatabase, left, inkBefore, ink, zoomBefore, zoomAfter };
  )JS";
}

// Three parties take turns: the page reports by marks, the owner's device by steps, and the test
// answers with X input or a word to the owner. A turn taken early would spoil a measurement, such
// as the ink before the owner's stroke.
TEST(HostGuestLink, ASecondLaunchWithAPasswordLinkJoinsDrawsIntoTheOwnersDatabaseAndLeavesNoTrace) {
  test::HostHome home;
  test::RoomStandIn stand_in(home.root / "tls", home.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  // The account must exist before the seeding run signs in with its token.
  stand_in.control("POST", "accounts", {{"id", kGuestId}, {"name", "本机用户"}, {"token", kGuestToken}});
  test::RoomPeer peer(stand_in,
                      {{"flow", "guest-link"},
                       {"account", kOwnerId},
                       {"phone", kOwnerPhone},
                       {"name", kOwnerName},
                       {"linkPassword", kLinkPassword}},
                      home.root / "peer", home.logs);
  ASSERT_TRUE(peer.step("shared", 240s));
  // The owner's message carries the workspace id and first stroke id, which the script waits for,
  // and the token that becomes the link.
  const nlohmann::json shared = peer.last();

  test::HostOptions trusting;
  trusting.env["VELTO_PROBE_ROOM_CERT"] = stand_in.info["tlsCert"].get<std::string>();
  trusting.env["VELTO_PROBE_TRAY_HOST"] = "0";
  // This launch ends before the real one starts, so the library is found again from storage. It
  // leaves one workspace and returns to the library, which is why the later snapshot has one
  // document and no active tab.
  test::PageRun seeded = test::run_in_page(
      home,
      // The host's own account, with a workspace of its own, on its library.
      test::room_sign_in_script(stand_in.info["tlsUrl"].get<std::string>(), kGuestToken, kGuestId,
                                "await store().createWorkspace(\"本机的工作区\"); store().goToLibrary(); "
                                "await store().waitForWorkspaceWrites();"),
      90s, trusting);
  ASSERT_EQ(seeded.exit_code, 0) << seeded.stderr_text;

  test::StartedHost host = test::start_host(home, guest_script(shared), trusting);
  test::PageInput input(host);
  // The script takes its snapshot of the library before this mark. A link sent earlier could
  // change what the end of the test compares with.
  ASSERT_FALSE(test::next_mark(host, "ready").is_null());

  // The second launch hands its link to the running host and ends.
  test::HostOptions later;
  // This launch gets the same home but no script, and the options with the probe's settings are
  // not passed on to it.
  later.binary = "velto";
  later.args = {"velto://s/" + shared["token"].get<std::string>()};
  test::StartedHost second = test::start_host(home, "", later);
  // Waiting for a clean exit separates a failed hand-over from a landing that does not appear.
  ASSERT_EQ(test::wait_for(second.child, 30s), 0) << test::read_text(second.child.stderr_path);

  // The pairs follow the order of the script's marks. The password's place is named only after the
  // nickname field holds the whole nickname, so the typed keys cannot end up in the wrong field.
  for (const auto& [step, text] : {std::pair{"nickname", kNickname}, std::pair{"password", kLinkPassword}}) {
    const nlohmann::json at = test::next_mark(host, step);
    ASSERT_FALSE(at.is_null());
    ASSERT_TRUE(input.hover(test::screen_point(at)));
    ASSERT_TRUE(input.click(test::screen_point(at)));
    ASSERT_TRUE(input.type(text));
  }
  // The script looks for a button that is not disabled, so this mark also means that the form has
  // accepted both entries.
  const nlohmann::json join = test::next_mark(host, "join");
  ASSERT_FALSE(join.is_null());
  ASSERT_TRUE(input.hover(test::screen_point(join)));
  ASSERT_TRUE(input.click(test::screen_point(join)));

  // By now the owner's first stroke is in the store and the ink has been measured with the canvas
  // steady. The owner is told to draw only after that, or his new stroke would be counted in the
  // baseline.
  ASSERT_FALSE(test::next_mark(host, "in-room").is_null());
  peer.say("guest-in");
  ASSERT_TRUE(peer.step("holding"));
  // The script asks for a live line of at least four points together with a visible cursor named
  // 房主.
  const nlohmann::json live = test::next_mark(host, "live");
  // The streamed part runs only when the assertion fails. It then ends the host to fetch the
  // page's own account of what it was waiting for.
  ASSERT_FALSE(live.is_null()) << test::finish_host(host, 10s).result.dump();
  // One stored stroke is the owner's first, so the line on the screen can only be the live one.
  EXPECT_EQ(live["stored"], 1) << "the stroke was stored before the pen came up";
  // The pen is lifted only after the live mark has been read. Lifted sooner, the stroke could be
  // stored before the overlay was seen.
  peer.say("release");
  ASSERT_TRUE(peer.step("drew"));
  const std::string owners = peer.last()["stroke"].get<std::string>();
  // This mark waits for the second stroke in the store and for more than 30 units of ink above the
  // baseline. It names a point 30% across and 60% down the canvas.
  const nlohmann::json canvas = test::next_mark(host, "canvas");
  ASSERT_FALSE(canvas.is_null()) << test::finish_host(host, 10s).result.dump();
  // The page picks the stroke that is not the first one, and the owner reports the one he drew;
  // both must be the same id.
  EXPECT_EQ(canvas["ownerStroke"], owners);
  const auto [cx, cy] = test::screen_point(canvas);
  std::vector<Point> line;
  // Seventeen points, 12 pixels apart and alternating by 6 pixels in height, make a shallow zigzag
  // 192 pixels wide.
  for (int i = 0; i <= 16; i++) line.emplace_back(cx + i * 12, cy + (i % 2) * 6);
  ASSERT_TRUE(input.hover(line.front()));
  ASSERT_TRUE(input.drag(line));
  const nlohmann::json drew = test::next_mark(host, "drew");
  ASSERT_FALSE(drew.is_null());
  // The id lets the owner's device look for this very stroke.
  peer.say("guest-drew", {{"stroke", drew["stroke"]}});
  ASSERT_TRUE(peer.step("arrived"));
  // The author is the typed nickname, although the host is signed in on its own account as 本机用户.
  EXPECT_EQ(peer.last()["authorName"], kNickname) << peer.last().dump();

  const nlohmann::json follow = test::next_mark(host, "follow");
  ASSERT_FALSE(follow.is_null());
  ASSERT_TRUE(input.hover(test::screen_point(follow)));
  ASSERT_TRUE(input.click(test::screen_point(follow)));
  // The script gives this mark once the zoom has read the same ten times running, 100 ms apart. A
  // missing transform reads as NaN, which never equals itself and so never counts as steady.
  // Zooming before this mark would leave no settled value to compare with.
  ASSERT_FALSE(test::next_mark(host, "following").is_null());
  peer.say("zoom");
  // The page passes on only when its scale exceeds 1.2 times the settled one: from 1.0 it has to
  // go above 1.2.
  ASSERT_TRUE(peer.step("zoomed"));

  // The owner's laser, read from the screen: a white core at its last point inside a dot of
  // its colour (without the core, the dot drawn over the trail's white line covers the centre).
  ASSERT_FALSE(test::next_mark(host, "laser-ready").is_null());
  peer.say("laser");
  // The core must keep the same rectangle over four comparisons in a row. The mark then gives its
  // centre on the screen and half the widths of the core and the dot, used below as radii.
  const nlohmann::json laser = test::next_mark(host, "laser");
  // No laser shown: the device's own failure says why.
  if (laser.is_null()) ASSERT_TRUE(peer.step("lasered", 1s)) << test::finish_host(host, 10s).result.dump();
  const auto [lx, ly] = test::screen_point(laser);
  // The dot's radius in whole pixels is also half the side of the captured square, which puts the
  // laser's centre at column and row `reach`.
  const int reach = static_cast<int>(std::lround(laser["dot"].get<double>()));
  // Between the core and the dot's edge; away from the trail's white line, left of the cursor.
  const int ring = static_cast<int>(std::lround((laser["core"].get<double>() + laser["dot"].get<double>()) / 2));
  // From 6 upwards the square is at least 13 pixels wide, which gives the 3 by 3 samples room
  // around the centre.
  ASSERT_GE(reach, 6) << laser.dump();
  // Counts the matches among the nine pixels around an offset from the centre, in a square stored
  // row by row. With a reach of 10 a row has 21 pixels, so the offset (0, -7) is centred on index
  // 3 * 21 + 10 = 73. The sample reaches one pixel further each way, and that must stay inside the
  // square.
  const auto count_near = [&](const std::vector<std::uint32_t>& pixels, int x, int y, auto&& match) {
    int n = 0;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) n += match(pixels[(y + reach + dy) * (2 * reach + 1) + (x + reach + dx)]);
    return n;
  };
  // Each pixel holds red, green and blue in its low 24 bits. The margin below 255 allows for
  // softened edges.
  const auto white = [](std::uint32_t p) {
    return ((p >> 16) & 0xff) > 225 && ((p >> 8) & 0xff) > 225 && (p & 0xff) > 225;
  };
  const auto laser_red = [](std::uint32_t p) {  // #FF2E4C, the laser's default colour
    // Each channel may differ by less than 60, so green must stay below 106. White has 255 there,
    // which keeps the two tests from matching the same pixel.
    return std::abs(static_cast<int>((p >> 16) & 0xff) - 0xff) < 60 &&
           std::abs(static_cast<int>((p >> 8) & 0xff) - 0x2e) < 60 && std::abs(static_cast<int>(p & 0xff) - 0x4c) < 60;
  };
  int core_white = 0, above = 0, below_left = 0;
  // Tries for at least ten seconds. Each round replaces the three counts, so success means that
  // one and the same picture had a majority of five of nine pixels in each place.
  for (int i = 0; i < 200 && !(core_white >= 5 && above >= 5 && below_left >= 5); i++) {
    const auto pixels =
        test::screen_pixels(test::shared_display(), lx - reach, ly - reach, 2 * reach + 1, 2 * reach + 1);
    ASSERT_TRUE(pixels.has_value()) << "the screen could not be read";
    core_white = count_near(*pixels, 0, 0, white);
    above = count_near(*pixels, 0, -ring, laser_red);
    // Seven tenths on both axes is close to the diagonal at the same radius: a ring of 10 gives
    // (-7, 7), about 9.9 from the centre.
    below_left = count_near(*pixels, -ring * 7 / 10, ring * 7 / 10, laser_red);
    std::this_thread::sleep_for(50ms);
  }
  // The owner is told only after the last picture has been taken, so his laser is not released
  // while it is being read. The counts are judged afterwards.
  peer.say("laser-seen");
  ASSERT_TRUE(peer.step("lasered"));
  EXPECT_GE(core_white, 5) << "the laser's white core";
  EXPECT_GE(above, 5) << "the laser's colour around its core";
  EXPECT_GE(below_left, 5) << "the laser's colour around its core";

  const nlohmann::json leave = test::next_mark(host, "leave");
  ASSERT_FALSE(leave.is_null());
  ASSERT_TRUE(input.hover(test::screen_point(leave)));
  ASSERT_TRUE(input.click(test::screen_point(leave)));
  // Before it returns, the script gives the guest databases up to 400 rounds of 25 ms to
  // disappear, so their removal need not be finished when the library shows.
  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  SCOPED_TRACE(run.result.dump());
  EXPECT_GT(run.result["ink"].get<int>(), run.result["inkBefore"].get<int>() + 30);
  // Counted in the room by the VeltoGuest- prefix. Without this check the empty list at the end
  // would prove nothing.
  EXPECT_GE(run.result["inGuestDatabase"].get<int>(), 1) << "the room did not run on a guest database";
  EXPECT_GT(run.result["zoomAfter"].get<double>(), run.result["zoomBefore"].get<double>() * 1.2);
  EXPECT_EQ(run.result["before"]["documents"].size(), 1u);
  EXPECT_EQ(run.result["before"]["active"], nullptr) << "the link did not come on the library";
  // Compares the sorted document ids and the active tab, so a guest workspace left in the library
  // or still open would show up here.
  EXPECT_EQ(run.result["after"], run.result["before"]) << "the library is not as it was";
  EXPECT_EQ(run.result["left"], nlohmann::json::array()) << "a guest database is left";
}

}  // namespace
}  // namespace velto
