// The owner's room in the real window: a workspace of the account with a share
// link, made by a Chromium device of the same account beside the test. The
// host, its sync settings naming the stand-in's TLS address, opens the
// workspace's card from the library (书架) and draws on its canvas pane by
// XTest while the stand-in refuses every sync request: the Chromium device
// has the stroke before any push of it reached the stand-in and paints it,
// and the Chromium device's stroke comes to the host's board the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/room_devices.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

const char* const kAccountId = "acct-owner-room";
const char* const kAccountName = "林栖";
const char* const kPhone = "13600136046";
const char* const kToken = "pat-owner-room-46";

// The second launch: the card, the canvas, the own stroke, the other device's.
std::string room_script(const nlohmann::json& shared) {
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() +
         test::room_page_helpers() + "const SHARED = " + shared.dump() + R"JS(;
    const board = "board:" + SHARED.workspaceId;
    const strokes = () => store().strokesByTarget[board] ?? [];
    mark("card", await placeOf(() => document.querySelector('[aria-label="打开 ' + SHARED.title + '"]'), "the workspace's card"));
    await until(() => strokes().some((s) => s.id === SHARED.first), "the workspace's first stroke");
    const canvasEl = await steady(await until(() => document.querySelector(".vel-live-canvas"), "the canvas"), "the canvas");
    await settled();
    const canvas = canvasEl.getBoundingClientRect();
    mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.3 });
    await until(() => strokes().length === 2, "the stroke drawn here");
    const own = strokes().find((s) => s.id !== SHARED.first).id;
    mark("drawn", { stroke: own });
    const inkBefore = await steadyInk();
    mark("steady", { ink: inkBefore });
    // Shorter than the test's wait for the mark, so a miss says which step it was.
    await until(() => strokes().length === 3, "the other device's stroke", 3600);
    const other = strokes().find((s) => s.id !== SHARED.first && s.id !== own).id;
    mark("arrived", { stroke: other });
    let ink = 0;
    await until(() => (ink = inkOf()) > inkBefore + 30, "the other device's stroke painted", 3600).catch((error) => {
      throw new Error(error.message + " (ink " + ink + " after " + inkBefore + ")");
    });
    mark("painted", { stroke: other });
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    const rows = (await readAll("strokes")).filter((s) => s.targetId === board).map((s) => s.id).sort();
    return { own, other, inkBefore, ink, rows };
  )JS";
}

Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

TEST(HostOwnerRoom, AStrokeOnTheHostPaintsOnTheOwnersChromiumDeviceThroughTheRoomAndBack) {
  test::HostHome home;
  test::RoomStandIn stand_in(home.root / "tls", home.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  ASSERT_TRUE(stand_in.info.contains("tlsUrl")) << stand_in.info.dump();
  stand_in.control("POST", "accounts",
                   {{"id", kAccountId},
                    {"name", kAccountName},
                    {"phone", std::string("+86") + kPhone},
                    {"password", "pw"},
                    {"token", kToken}});

  test::RoomPeer peer(stand_in, {{"flow", "owner"}, {"account", kAccountId}, {"phone", kPhone}, {"name", kAccountName}},
                      home.root / "peer", home.logs);
  ASSERT_TRUE(peer.step("shared", 240s));
  const nlohmann::json shared = peer.last();
  const std::string share_id = shared["shareId"].get<std::string>();

  test::HostOptions trusting;
  trusting.env["VELTO_PROBE_ROOM_CERT"] = stand_in.info["tlsCert"].get<std::string>();
  trusting.env["VELTO_PROBE_TRAY_HOST"] = "0";
  const std::string server = stand_in.info["tlsUrl"].get<std::string>();
  test::PageRun seeded = test::run_in_page(home, test::room_sign_in_script(server, kToken, kAccountId), 90s, trusting);
  ASSERT_EQ(seeded.exit_code, 0) << seeded.stderr_text;
  ASSERT_EQ(seeded.result.value("serverUrl", ""), server) << seeded.result.dump();

  test::StartedHost host = test::start_host(home, room_script(shared), trusting);
  test::PageInput input(host);
  const nlohmann::json card = test::next_mark(host, "card");
  ASSERT_FALSE(card.is_null());
  ASSERT_TRUE(input.hover(test::screen_point(card)));
  ASSERT_TRUE(input.click(test::screen_point(card)));
  const nlohmann::json canvas = test::next_mark(host, "canvas");
  ASSERT_FALSE(canvas.is_null());

  // Both devices of the owner in the room before the stroke.
  int owners = 0;
  for (int i = 0; i < 2400 && (owners = stand_in.owners_in_room(share_id)) < 2; i++) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(owners, 2) << "the host never joined the owner's room";
  peer.say("host-in");
  ASSERT_TRUE(peer.step("baseline"));
  const int baseline = peer.last()["ink"].get<int>();

  // From here no sync run can carry a stroke: every sync request is refused.
  stand_in.control("POST", "faults",
                   {{"path", {{"regex", "^/api/sync/(ops|batches/|cursor-window|bootstrap-metadata|workspace/)"}}},
                    {"status", 503},
                    {"times", 100000}});
  stand_in.control("DELETE", "log");

  const auto [cx, cy] = at(canvas);
  std::vector<Point> line;
  for (int i = 0; i <= 16; i++) line.emplace_back(cx + i * 12, cy + (i % 2) * 6);
  ASSERT_TRUE(input.hover(line.front()));
  ASSERT_TRUE(input.drag(line));
  const nlohmann::json drawn = test::next_mark(host, "drawn");
  ASSERT_FALSE(drawn.is_null());
  const std::string own = drawn["stroke"].get<std::string>();
  peer.say("host-drew", {{"stroke", own}});
  // Stored there before any push of it reached the stand-in, then painted.
  ASSERT_TRUE(peer.step("arrived"));
  EXPECT_EQ(stand_in.pushes_with(own), 0) << "the host's stroke was pushed before the other device had it";
  ASSERT_TRUE(peer.step("painted"));
  EXPECT_GT(peer.last()["ink"].get<int>(), baseline + 20);

  ASSERT_FALSE(test::next_mark(host, "steady").is_null());
  peer.say("draw");
  ASSERT_TRUE(peer.step("drew"));
  const std::string theirs = peer.last()["stroke"].get<std::string>();
  const nlohmann::json arrived = test::next_mark(host, "arrived");
  ASSERT_FALSE(arrived.is_null());
  EXPECT_EQ(arrived["stroke"], theirs);
  EXPECT_EQ(stand_in.pushes_with(theirs), 0) << "the other device's stroke was pushed before the host had it";
  const nlohmann::json painted = test::next_mark(host, "painted");
  ASSERT_FALSE(painted.is_null()) << test::finish_host(host, 10s).result.dump();

  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  SCOPED_TRACE(run.result.dump());
  EXPECT_EQ(run.result["own"], own);
  EXPECT_EQ(run.result["other"], theirs);
  EXPECT_GT(run.result["ink"].get<int>(), run.result["inkBefore"].get<int>() + 30);
  std::vector<std::string> rows = run.result["rows"].get<std::vector<std::string>>();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), theirs), rows.end()) << "the other device's stroke has no row here";
}

}  // namespace
}  // namespace velto
