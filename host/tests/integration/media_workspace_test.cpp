// Videos in a workspace in the real host under Xvfb, from the library's main
// screen, every step a user takes sent by XTest: a workspace card opens the
// view, the explorer's "导入资料" takes an ffmpeg-made webm through
// WebKitGTK's file chooser, its row opens the video pane, "播放" plays it
// (the time moves on and the frame drawn from the player has the clip's
// colour) and "截帧到画布" puts a picture card on the canvas. A WebDAV video
// of the stand-in then streams through the host's loopback server: the page
// registers it with `register_direct_stream` and the pane plays from that
// address, which the streamer's log shows being read.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/sync_stand_in.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "media-token";
// The clip's one colour, far from black and white.
constexpr int kClip[3] = {51, 102, 204};

std::string base64_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, because size() - 2 would wrap round to a huge number for fewer than
  // two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up positive. Where char is signed, 0xDF would otherwise widen
    // to 0xFFFFFFDF and set every bit above it in n.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(n >> s) & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits. The byte 0x4D alone
  // gives "TQ==", and 0x4D 0x61 gives "TWE=".
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The page's half of the test. It needs `server`, `token` and `size` declared before it, and marks
// "card", "import", "row", "play-local", "frame" and "play-cloud" in that order, waiting after
// each for the effect of the test's input. window.fetch is wrapped before the WebDAV video is
// opened, so its registration is caught. The reply is read from a clone, because a body can be
// read once and the app still needs it. `played` compares the time before and after 1.2 s of
// waiting, with no further input.
const char* const kFlow = R"JS(
  const ws = (await store().createWorkspace("影音工作区", null)).id;
  store().goToLibrary();
  const card = await until(() => store().activeTabId === null && document.querySelector('[aria-label="打开 影音工作区"]'), "the card");
  await mark("card", centreOf(card));
  await until(() => store().activeTabId === ws && document.querySelector(".study-workspace"), "the workspace view");
  const resources = () => store().documents.find((d) => d.id === ws)?.workspace?.resources ?? [];
  const shownExplorer = () => { const e = document.querySelector("#workspace-explorer"); return e && visible(e) ? e : null; };
  if (!shownExplorer()) {
    (await until(() => [...document.querySelectorAll("[aria-label]")].find((el) =>
      el.getAttribute("aria-label").startsWith("展开/收起工作区资料栏") && visible(el)), "the explorer's toggle")).click();
  }
  const explorer = await until(shownExplorer, "the explorer");
  (await until(() => explorer.querySelector('[aria-label="更多资料操作"]'), "更多资料操作")).click();
  const item = await until(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "导入资料" && visible(b)), "导入资料");
  const box = item.getBoundingClientRect();
  if (box.left < 0 || box.right > innerWidth || box.top < 0 || box.bottom > innerHeight)
    throw new Error("导入资料 lies outside the window: " + JSON.stringify(box) + " in " + innerWidth + "×" + innerHeight);
  await mark("import", centreOf(item));
  const video = await until(() => resources().find((r) => r.kind === "video"), "the imported video", 4800);
  const row = await until(() => [...explorer.querySelectorAll(".ws-explorer-open")].find((el) => el.textContent.includes("lecture") && visible(el)), "the video's row");
  await mark("row", centreOf(row));

  const pane = (id) => document.querySelector('[data-video-resource="' + id + '"]');
  const player = (id) => pane(id)?.querySelector("video[data-visible-player]");
  const pixelOf = (v) => {
    const canvas = document.createElement("canvas");
    canvas.width = 16;
    canvas.height = 12;
    const context = canvas.getContext("2d");
    context.drawImage(v, 0, 0, 16, 12);
    return [...context.getImageData(8, 6, 1, 1).data].slice(0, 3); // throws when tainted
  };
  // Played by the user: the time moves on by itself, and the frame has the clip's colour.
  const played = async (id, what, name) => {
    const play = await until(() => { const b = pane(id)?.querySelector('[aria-label="播放"]'); return b && visible(b) && !b.disabled ? b : null; }, what + "'s play button", 4800);
    await mark(name, centreOf(play));
    await until(() => player(id) && !player(id).paused && player(id).currentTime > 0.3, what + " playing", 4800);
    const from = player(id).currentTime;
    await new Promise((resolve) => setTimeout(resolve, 1200));
    const v = player(id);
    return { from, to: v.currentTime, pixel: pixelOf(v), src: v.currentSrc, width: v.videoWidth };
  };
  const local = await played(video.id, "the imported video", "play-local");

  const images = () => Object.values(store().imagesByTarget).flat().length;
  const before = images();
  const grab = await byText("截帧到画布");
  await mark("frame", centreOf(grab));
  await until(() => images() > before, "the frame card", 4800);
  const cards = images() - before;

  // A WebDAV video of the stand-in, streamed through the host. The page's calls of the
  // host go out as requests to its command scheme: the registration is read there.
  const calls = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await realFetch(input, init);
    if (String(input).endsWith("/register_direct_stream")) {
      const reply = await response.clone().text();
      calls.push({ status: response.status, args: JSON.parse(String(init?.body ?? "null")), reply: JSON.parse(reply || "null") });
    }
    return response;
  };
  store().setWorkspaceSettings({ serverUrl: server, authToken: token });
  const made = await (await fetch(server + "/api/integrations/webdav/connections", {
    method: "POST",
    headers: { Authorization: "Bearer " + token, "Content-Type": "application/json", "X-Requested-With": "Velto" },
    body: JSON.stringify({ label: "课程盘", base_url: "https://dav.example", username: "u", password: "p" }),
  })).json();
  const cloud = { id: "cloud-lecture", kind: "video", label: "云端讲座.webm", groupId: null, createdAt: Date.now(),
    externalSource: { provider: "webdav", connectionId: made.id, path: "/课程/云端讲座.webm", size } };
  await store().updateWorkspace(ws, (c) => ({ ...c, resources: [...c.resources, cloud] }));
  await store().openResource(ws, cloud.id);
  const streamed = await played(cloud.id, "the WebDAV video", "play-cloud");
  return { local, cards, streamed, calls };
)JS";

// Allows 24 a channel for lossy coding and the conversion to YUV and back. (40, 110, 200) passes
// with differences of 11, 8 and 4, while black and white miss by at least 51 in every channel. The
// ASSERT leaves this helper alone, so the calling test goes on.
void expect_clip_colour(const nlohmann::json& pixel, const std::string& what) {
  ASSERT_TRUE(pixel.is_array() && pixel.size() == 3) << what << " " << pixel;
  for (int c = 0; c < 3; c++) EXPECT_NEAR(pixel[c].get<int>(), kClip[c], 24) << what << " " << pixel;
}

TEST(HostMedia, AWebmImportedFromTheExplorerPlaysAndFramesOntoTheCanvasAndAWebdavVideoStreamsThroughTheHost) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // Alone in a folder of the home whose name starts like nothing else there (the chooser's completion).
  const fs::path clips = home.root / "clips";
  fs::create_directories(clips);
  // 0x3366cc is kClip in hex: 51, 102, 204. Ten seconds leave ample room for the 0.3 s the page
  // waits to see played and the 1.2 s it then measures.
  test::capture({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3366cc:s=160x120:r=10:d=10",
                 "-c:v", "libvpx", "-b:v", "100k", "-g", "10", (clips / "lecture.webm").string()});
  ASSERT_TRUE(fs::exists(clips / "lecture.webm")) << "no fixture";
  const auto size = fs::file_size(clips / "lecture.webm");

  test::SyncStandIn server(home.logs, {"--token", kToken});
  ASSERT_TRUE(server.info.is_object()) << test::read_text(server.child.stderr_path);
  const std::string added = server.control(
      "integrations",
      {{"webdavFile", {{"path", "/课程/云端讲座.webm"}, {"base64", base64_of(clips / "lecture.webm")}}}}, home.root);
  ASSERT_NE(added.find("\"ok\":true"), std::string::npos) << added;

  // The constants stand before kFlow, which uses them. dump() turns the address and the token into
  // quoted script strings, and the size goes in as a plain number.
  const std::string script =
      test::app_store_prelude() + test::page_input_helpers() + "const server = " + nlohmann::json(server.url()).dump() +
      ";\nconst token = " + nlohmann::json(kToken).dump() + ";\nconst size = " + std::to_string(size) + ";\n" + kFlow;
  test::HostOptions options;
  // The streamer may read the stand-in's upstream addresses on this machine.
  options.env = {{"VELTO_PROBE_UPSTREAM_ALLOW", "127.0.0.1:" + std::to_string(server.port())}, {"VELTO_LOG", "debug"}};
  test::StartedHost host = test::start_host(home, script, options);
  test::PageInput input(host);
  // Does one step of the user: waits for the page's mark, turns its position into a screen point,
  // moves there and clicks. It gives false when no mark with a position comes or the pointer
  // cannot be moved, and in neither case is a click sent.
  const auto step = [&](const std::string& name) {
    const nlohmann::json at = test::next_step(host, name);
    if (!at.is_object()) return false;
    const auto point = test::screen_point(at);
    return static_cast<bool>(input.hover(point)) && static_cast<bool>(input.click(point));
  };

  // The names follow the order of the marks in kFlow. A step added or moved there has to be added
  // or moved here too, or one side waits for the other until its time is up.
  ASSERT_TRUE(step("card"));
  ASSERT_TRUE(step("import"));
  // The click on the import entry has opened the file chooser, and the page now waits for a video
  // resource, so the file has to be chosen before "row" can be marked.
  ASSERT_TRUE(input.choose_file(home.root, "clips/lecture.webm"));
  ASSERT_TRUE(step("row"));
  ASSERT_TRUE(step("play-local"));
  ASSERT_TRUE(step("frame"));
  ASSERT_TRUE(step("play-cloud"));

  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump() << run.stderr_text;
  // Adds the page's whole result to each failure reported from here on.
  SCOPED_TRACE(result.dump());

  const nlohmann::json& local = result["local"];
  // rfind with position 0 looks at the start alone, so this means "begins with". A blob: address
  // shows that the imported clip plays from the page's own data and not from the streamer.
  EXPECT_EQ(local["src"].get<std::string>().rfind("blob:", 0), 0u);
  EXPECT_EQ(local["width"], 160);
  // The page waited 1.2 s between the two times. Asking for 0.5 s of progress leaves room for a
  // slow machine, while a player that stands still fails.
  EXPECT_GT(local["to"].get<double>(), local["from"].get<double>() + 0.5);
  expect_clip_colour(local["pixel"], "the imported video's frame");
  EXPECT_EQ(result["cards"], 1);

  // The stream went through the host: registered under `request`, played from its loopback address.
  ASSERT_EQ(result["calls"].size(), 1u);
  const nlohmann::json& registered = result["calls"][0];
  EXPECT_EQ(registered["status"], 200);
  EXPECT_EQ(registered["args"]["request"]["filename"], "云端讲座.webm");
  EXPECT_EQ(registered["args"]["request"]["size"], size);
  const std::string local_url = registered["reply"]["localUrl"].get<std::string>();
  EXPECT_EQ(local_url.rfind("http://127.0.0.1:", 0), 0u) << local_url;
  const nlohmann::json& streamed = result["streamed"];
  // The player's currentSrc is the address the host replied with, which ties what was played to
  // this registration.
  EXPECT_EQ(streamed["src"], local_url);
  EXPECT_GT(streamed["to"].get<double>(), streamed["from"].get<double>() + 0.5);
  expect_clip_colour(streamed["pixel"], "the streamed video's frame");
  // The streamer's own log is the proof from the host's side that the address was read.
  EXPECT_NE(run.stderr_text.find("streamer: GET range="), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace velto
