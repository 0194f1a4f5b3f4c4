// The library main screen in the real host under Xvfb, driven through its own
// buttons: a new workspace gets a stroke from an XTest drag and comes back to
// its card with a captured cover; it is renamed, moved into a new folder,
// trashed and restored, and after a restart it is still there and still holds
// the stroke. Deep links and About in the same host.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Helpers in the page: waiting, the page's store, clicks by label and text,
// typing into React's fields and counting ink in a cover picture.
std::string in_page(const std::string& body) {
  // The prelude, these helpers and the body become one script in one scope, so a body can await at
  // its top level but must not declare host, type, save or another helper name again. byText wants
  // the whole trimmed text, so "插入" does not match the menu item "插入文档引用卡", and hidden elements
  // are passed over. type calls the value setter of the element's prototype because React shadows
  // value on the element and would otherwise see no change; the same path serves a select. save
  // assumes a single open dialog.
  return test::app_store_prelude() + R"JS(
    const host = window.__VELTO_HOST__;
    const visible = (el) => el.getClientRects().length > 0;
    const byLabel = (label) =>
      until(() => [...document.querySelectorAll("[aria-label]")].find((el) => el.getAttribute("aria-label") === label && visible(el)), label);
    const byText = (text, selector = "button, [role=menuitem]") =>
      until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && visible(el)), text);
    const click = async (found) => (await found).click();
    const type = (input, value) => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    };
    const dialog = (title) =>
      until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes(title)), title);
    // Saves the open dialog and waits until it has closed.
    const save = async () => {
      await click(byText("保存", "dialog[open] button"));
      await until(() => !document.querySelector("dialog[open]"), "the dialog to close");
    };
    const inkPixels = async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) dark++;
      return { dark, width: canvas.width, type: url.slice(5, url.indexOf(";")) };
    };
  )JS" + body;
}

// The page and the test take turns. The page makes a workspace and marks itself ready, the test
// draws with real pointer input, and the page goes on once the stroke is in its store. A second
// host on the same home then reads back what the first one saved.
TEST(LibraryScreen, AWorkspaceDrawnOnKeepsItsCoverThroughRenameMoveTrashRestoreAndARestart) {
  // Checked before a host is started, so a build without the chunk fails at once with this
  // message.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // Both runs use this home, which is what makes the second one a restart instead of a fresh
  // start.
  test::HostHome home;
  test::HostOptions options;
  // The canvas and the back button are awaited before the ready mark, so the drag finds something
  // to draw on. After the trash step the script opens the trash row first, because the card's menu
  // with "还原" is used from there. The last two awaits finish the workspace writes and flush the
  // store before the result is returned; without them the host could end with changes still
  // unsaved and the second run would miss them.
  test::StartedHost host = test::start_host(home, in_page(R"JS(
    const made = (await byText("新建工作区"));
    made.click();
    const ws = await until(() => store().activeTabId, "the new workspace");
    await until(() => document.querySelector(".vel-live-canvas"), "its canvas");
    await byLabel("返回书架");
    const target = "board:" + ws;
    await host.invoke("probe_mark", { name: "ready" });
    await until(() => (store().strokesByTarget[target] ?? []).length > 0, "the stroke", 1200);
    await click(byLabel("返回书架"));
    const title = store().documents.find((d) => d.id === ws).title;
    const cover = await until(() => {
      const img = document.querySelector('[aria-label="打开 ' + title + '"] img');
      return img && img.src.startsWith("data:") ? img.src : null;
    }, "the card's cover", 1200);
    const ink = await inkPixels(cover);

    await click(byLabel("文档操作 " + title));
    await click(byText("重命名"));
    type((await dialog("重命名文档")).querySelector("input"), "课堂笔记");
    await save();
    await byLabel("打开 课堂笔记");

    await click(byLabel("新建文件夹"));
    type((await dialog("新建文件夹")).querySelector("input"), "期末复习");
    await save();
    const folder = await until(() => store().folders.find((f) => f.name === "期末复习"), "the folder");

    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("移动到文件夹"));
    const select = (await dialog("移动到文件夹")).querySelector("select");
    type(select, folder.id);
    await save();
    await until(() => store().documents.find((d) => d.id === ws).folderId === folder.id, "the move");

    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("移到回收站"));
    await until(() => store().documents.find((d) => d.id === ws).trashedAt != null, "the trash");
    await click(until(() => [...document.querySelectorAll(".lib-item")].find((row) => row.querySelector(".lib-item-label")?.textContent === "回收站"), "the trash row"));
    const countdown = await until(() => document.querySelector(".is-trash-countdown"), "the countdown");
    const countdownText = countdown.textContent;
    await click(byLabel("文档操作 课堂笔记"));
    await click(byText("还原"));
    await until(() => store().documents.find((d) => d.id === ws).trashedAt == null, "the restore");
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { ws, folder: folder.id, ink, countdownText };
  )JS"),
                                            options);
  // The page's probe_mark call named "ready" shows up as this file. Pointer input sent before it
  // could land on the shelf or on a canvas still loading.
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".ready", 60s)) << test::read_text(host.child.stderr_path);
  // The window sits at the screen's origin (no window manager); the canvas fills it below the top bar.
  std::vector<std::pair<int, int>> zigzag;
  // The points run (300,300), (312,360), (324,300) and so on to (648,360): 30 points, 12 pixels
  // apart across and alternating 60 pixels in height.
  for (int i = 0; i < 30; i++) zigzag.emplace_back(300 + i * 12, 300 + (i % 2 == 0 ? 0 : 60));
  test::PageInput input(host);
  // The pointer is brought to the first point before the drag begins there.
  ASSERT_TRUE(input.hover(zigzag.front()));
  // The path goes out as one drag because the second run expects exactly one stroke.
  ASSERT_TRUE(input.drag(zigzag));
  // From here the page works alone through the cover, rename, move, trash and restore, and this
  // collects what it returned.
  test::PageRun first = test::finish_host(host, 90s);
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  // An error thrown in the page is reported under probeError, so it is ruled out before the other
  // keys are read.
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  // The countdown is read right after the document is trashed, so it must still show the full 30
  // days.
  EXPECT_EQ(made["countdownText"], "30 天后自动永久清理") << made.dump();
  // inkPixels counts a pixel as dark when its red, green and blue add up to less than 300:
  // (90,90,90) gives 270 and counts, (100,100,100) gives 300 and does not. The bound is low
  // because the cover is a picture of the board whose size is not fixed here.
  EXPECT_GT(made["ink"]["dark"].get<int>(), 30) << made.dump();
  // The type is cut from the data URL between "data:" and the first semicolon, so
  // "data:image/jpeg;base64,..." gives "image/jpeg".
  EXPECT_EQ(made["ink"]["type"], "image/jpeg") << "WebKitGTK has no WebP encoder: " << made.dump();

  // The id is pasted in through dump(), which adds the quotes. The document, its folder and its
  // cover are read from the shelf before the workspace is opened, so they come from what was saved
  // and not from a new capture. The strokes are counted only after the workspace is hydrated;
  // earlier the list could be missing and count as 0.
  test::PageRun second = test::run_in_page(home, in_page(R"JS(
    const ws = )JS" + made["ws"].dump() + R"JS(;
    const doc = store().documents.find((d) => d.id === ws);
    const cover = await until(() => {
      const img = document.querySelector('[aria-label="打开 课堂笔记"] img');
      return img && img.src.startsWith("data:") ? img.src : null;
    }, "the card's cover");
    const ink = await inkPixels(cover);
    const folderName = store().folders.find((f) => f.id === doc.folderId)?.name ?? null;
    await click(byLabel("打开 课堂笔记"));
    await until(() => store().hydratedWorkspaceIds.includes(ws), "the reopened workspace");
    await until(() => document.querySelector(".vel-live-canvas"), "its canvas");
    return {
      title: doc.title,
      folderName,
      trashedAt: doc.trashedAt ?? null,
      ink,
      strokes: (store().strokesByTarget["board:" + ws] ?? []).length,
    };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  EXPECT_EQ(back["title"], "课堂笔记");
  EXPECT_EQ(back["folderName"], "期末复习");
  // The page turns a missing trashedAt into null, since JSON would drop an undefined value and
  // this const lookup needs the key to exist.
  EXPECT_TRUE(back["trashedAt"].is_null()) << back.dump();
  EXPECT_GT(back["ink"]["dark"].get<int>(), 30) << back.dump();
  // One zigzag was drawn, so 0 would mean it was lost in the restart and 2 that it was stored
  // twice.
  EXPECT_EQ(back["strokes"], 1) << back.dump();
}

// A library card's "插入文档引用卡" puts a card for its document on a chosen
// board, the board opens on it, and the card's title opens the document.
TEST(LibraryScreen, AReferenceCardInsertedFromALibraryCardOpensItsDocument) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // Two workspaces are made in this home: "引用目标" receives the card and "被引用的资料" is the document it
  // cites.
  test::HostHome home;
  // The page inserts the card through the library's menu and dialog and says
  // where its title is; XTest clicks it; the page then waits for the document.
  const std::string ready = in_page(R"JS(
    const board = (await store().createWorkspace("引用目标", null)).id;
    const cited = (await store().createWorkspace("被引用的资料", null)).id;
    window.__cited = cited;
    store().goToLibrary();
    await until(() => store().activeTabId === null && document.querySelector('[aria-label="打开 引用目标"]'), "the library");
    await click(byLabel("文档操作 被引用的资料"));
    await click(byText("插入文档引用卡"));
    const shown = await dialog("插入文档引用卡");
    await click(until(() => shown.querySelector("[role=combobox]"), "the canvas choice"));
    const options = await until(() => {
      const found = [...document.querySelectorAll("[role=option]")].filter(visible);
      return found.length ? found : null;
    }, "the canvases");
    const labels = options.map((o) => o.textContent.trim());
    const choice = options.find((o) => o.textContent.trim().startsWith("引用目标 · "));
    if (!choice) throw new Error("no canvas of 引用目标 among " + JSON.stringify(labels));
    choice.click();
    await click(byText("插入", "dialog[open] button"));
    await until(() => !document.querySelector("dialog[open]"), "the dialog to close");
    await until(() => store().activeTabId === board, "the board to open");
    const cards = await until(() => {
      const all = Object.entries(store().docRefsByTarget ?? {}).flatMap(([t, list]) => list.map((c) => ({ t, docId: c.docId })));
      return all.length ? all : null;
    }, "the reference card");
    const title = await until(() => [...document.querySelectorAll(".vel-doc-ref-title button")].find(visible), "the card's title");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const box = title.getBoundingClientRect();
    const at = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    return {
      board, cited, labels, cards, titleText: title.textContent.trim(),
      // In view and on top, where a click lands on it.
      onTop: title.contains(document.elementFromPoint(at.x, at.y)),
      title: { x: screenX + at.x, y: screenY + at.y },
    };
  )JS");
  // This part runs after the click, in the same page. Constants of the first script are out of its
  // reach, so the cited id travels on window.__cited. Waiting for activeTabId alone would not be
  // enough: hydration and the canvas show that the document really opened.
  const std::string then = in_page(R"JS(
    await until(() => store().activeTabId === window.__cited, "the cited document to open");
    await until(() => store().hydratedWorkspaceIds.includes(window.__cited), "its workspace");
    await until(() => document.querySelector(".vel-live-canvas"), "its canvas");
    return { opened: store().activeTabId };
  )JS");
  test::StartedHost host = test::start_app_visit(home, ready, then, 1000, 700);
  // This is the object the first script returned, read while the host keeps running so that the
  // click can still reach it.
  const nlohmann::json got = test::visit_ready(host);
  ASSERT_TRUE(got.is_object() && got["title"].is_object()) << got.dump();
  // The page flattens the cards of every target into one list, so a stray card on another board
  // would raise this count as well.
  ASSERT_EQ(got["cards"].size(), 1u) << got.dump();
  EXPECT_EQ(got["cards"][0]["docId"], got["cited"]) << got.dump();
  // The card has to sit on the board picked in the dialog, not on the document it cites.
  EXPECT_EQ(got["cards"][0]["t"], "board:" + got["board"].get<std::string>()) << got.dump();
  EXPECT_EQ(got["titleText"], "被引用的资料");
  // The page asks which element is topmost at the title's centre and accepts the button or
  // something inside it. Checking this first tells a covered title apart from a click that did
  // nothing.
  EXPECT_TRUE(got["onTop"].get<bool>()) << "the card's title is hidden or out of view: " << got.dump();

  // The page has already added screenX and screenY to the centre of the title's box, so these are
  // screen positions. They can be fractional, and lround takes the nearest pixel where a plain
  // cast would cut down: 412.5 becomes 413.
  const std::pair<int, int> title = {static_cast<int>(std::lround(got["title"]["x"].get<double>())),
                                     static_cast<int>(std::lround(got["title"]["y"].get<double>()))};
  test::PageInput input(host);
  // As with the stroke, the pointer is moved to the spot before the button is pressed.
  ASSERT_TRUE(input.hover(title));
  ASSERT_TRUE(input.click(title));
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // What the second script returned is nested under probeVisit, beside no use of the top-level
  // keys that a plain run has.
  const nlohmann::json& opened = run.result["probeVisit"]["then"];
  ASSERT_TRUE(opened.is_object()) << run.result.dump();
  EXPECT_EQ(opened["opened"], got["cited"]);
}

// A later launch of the application with `args`, waited for; its exit code.
std::optional<int> launch_again(const test::HostHome& home, std::vector<std::string> args) {
  test::HostOptions options;
  // The launch names the velto binary and passes an empty page script, so only its arguments
  // matter. It has to share the home of the host that is meant to receive the link.
  options.binary = "velto";
  options.args = std::move(args);
  test::StartedHost later = test::start_host(home, "", options);
  // A launch that hands its link over is expected to exit by itself; no value means it was still
  // running after 30 seconds.
  std::optional<int> code = test::wait_for(later.child, 30s);
  if (!code) {
    // A launch left running would outlive the test, so it is killed and then waited for once more
    // to collect it. The result stays empty, and a comparison with 0 fails in the caller.
    test::kill_child(later.child, SIGKILL);
    test::wait_for(later.child, 10s);
  }
  return code;
}

// Deep links reach the library once it is ready: a second launch's workspace
// link opens it, a first launch's link is taken when the page starts, and a
// room on another server is only offered in the join dialog. About names the
// desktop runtime there.
TEST(LibraryScreen, DeepLinksOpenWorkspacesAndOfferRoomsOfOtherServers) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // The first run only prepares. It returns to the library before flushing, so the next start
  // begins on the shelf with no workspace open. The About text is copied after the host's answer
  // has been added to the runtime row; an earlier copy would lack the platform.
  test::PageRun made = test::run_in_page(home, in_page(R"JS(
    const ws = (await store().createWorkspace("链接打开的工作区", null)).id;
    store().goToLibrary();
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    await click(byText("关于"));
    const shown = await dialog("关于与开源致谢");
    // The runtime row gains the host's platform once its answer arrives.
    await until(() => shown.textContent.includes("WebKitGTK） · "), "the host's runtime answer");
    const about = shown.textContent;
    return { ws, about };
  )JS"));
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
  ASSERT_FALSE(made.result.contains("probeError")) << made.result.dump();
  // Converting a JSON value to a string throws if it is of another type, so the probeError check
  // has to come first.
  const std::string ws = made.result["ws"];
  const std::string about = made.result["about"];
  // "· linux" is the part that comes from the host's runtime answer.
  for (const char* part : {"· linux", "PDF.js", "IndexedDB", "v0.8.3", "webkit2gtk-4.1"}) {
    EXPECT_NE(about.find(part), std::string::npos) << part << " missing from About: " << about;
  }

  // A running library gets both links from later launches.
  test::StartedHost running = test::start_host(home, in_page(R"JS(
    if (store().activeTabId !== null) throw new Error("the library did not start on the shelf");
    await host.invoke("probe_mark", { name: "ready" });
    const ws = )JS" + nlohmann::json(ws).dump() + R"JS(;
    await until(() => store().activeTabId === ws, "the linked workspace", 1200);
    const path = location.pathname;
    await host.invoke("probe_mark", { name: "opened" });
    const input = await until(() => {
      const found = document.querySelector("dialog[open] .vel-join-form input");
      return found && found.value ? found : null;
    }, "the join dialog", 1200);
    // Only offered: the room is not entered.
    return { path, joinText: input.value, pathAfterRoom: location.pathname };
  )JS"));
  ASSERT_TRUE(test::wait_for_file(running.out.string() + ".ready", 60s)) << test::read_text(running.child.stderr_path);
  // Sent only after "ready", or the link could open the workspace before the script has checked
  // for an empty shelf.
  EXPECT_EQ(launch_again(home, {"velto://w/" + ws}), 0);
  // Without this wait the room link could arrive before the page has read its path for the first
  // comparison.
  ASSERT_TRUE(test::wait_for_file(running.out.string() + ".opened", 30s));
  EXPECT_EQ(launch_again(home, {"velto://open?url=https%3A%2F%2Fother.example%2Fs%2Froom-1"}), 0);
  test::PageRun run = test::finish_host(running, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  EXPECT_EQ(run.result["path"], "/w/" + ws);
  EXPECT_EQ(run.result["joinText"], "https://other.example/s/room-1");
  // The path is read again once the dialog shows the address, and it must still be the
  // workspace's.
  EXPECT_EQ(run.result["pathAfterRoom"], "/w/" + ws);

  // A first launch with the link as its argument opens it once the library is ready.
  test::HostOptions first_launch;
  // The earlier host has finished by now, so this launch finds none running on the home and has to
  // take the link itself.
  first_launch.args = {"velto://w/" + ws};
  // The open tab and the address are awaited separately, as one may change before the other.
  test::PageRun linked = test::run_in_page(home, in_page(R"JS(
    const ws = )JS" + nlohmann::json(ws).dump() + R"JS(;
    await until(() => store().activeTabId === ws, "the linked workspace", 1200);
    await until(() => location.pathname === "/w/" + ws, "the address");
    return { title: store().documents.find((d) => d.id === ws).title };
  )JS"),
                                           90s, first_launch);
  ASSERT_EQ(linked.exit_code, 0) << linked.stderr_text;
  ASSERT_FALSE(linked.result.contains("probeError")) << linked.result.dump();
  EXPECT_EQ(linked.result["title"], "链接打开的工作区");
}

}  // namespace
}  // namespace velto
