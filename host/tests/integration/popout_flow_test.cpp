// A web page of a workspace in the real host under Xvfb, with the public web
// stood in by tools/web-fixture: its native pane keeps to its placeholder
// when "分屏打开" puts a canvas beside it and when the divider is dragged;
// popped out by "弹出独立窗口" the pane follows into the new window; a canvas
// tab popped out after it takes a stroke from its pen box by XTest, and
// "合并回主窗口" brings the tab back with the stroke. Every injected step
// waits for the acknowledgement of the window it went to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/web_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Another window's page and the child views over a window's page, for the
// main window's script; `fits` says whether the one child view of a window
// has the allocation its placeholder asks for (CSS px × the page's zoom).
constexpr const char* kWindowHelpers = R"JS(
  const host = window.__VELTO_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const inWindow = (label, body) => host.invoke("probe_eval", { label, body });
  const childViews = (label) => host.invoke("probe_child_views", { label });
  // `until` for checks that answer a promise.
  const eventually = async (check, what, tries = 2400) => {
    for (let i = 0; i < tries; i++) {
      const value = await check();
      if (value) return value;
      await sleep(50);
    }
    throw new Error("timed out waiting for " + what);
  };
  const placeholderRect = `
    const el = [...document.querySelectorAll(".web-pane-host-area")].find((e) => e.getClientRects().length > 0);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const x = Math.max(0, Math.ceil(r.left)), y = Math.max(0, Math.ceil(r.top));
    return { x, y, width: Math.min(innerWidth, Math.floor(r.right)) - x,
             height: Math.min(innerHeight, Math.floor(r.bottom)) - y };
  `;
  const allocationOf = (rect, zoom) => {
    const x = Math.round(rect.x * zoom), y = Math.round(rect.y * zoom);
    return { x, y, width: Math.round((rect.x + rect.width) * zoom) - x,
             height: Math.round((rect.y + rect.height) * zoom) - y };
  };
  // Read until they agree (the layout settles over a few frames), else the last reading.
  const fits = async (label, tries = 1200) => {
    let last = null;
    for (let i = 0; i < tries; i++) {
      const rect = await inWindow(label, placeholderRect);
      const { zoom, views } = await childViews(label);
      last = { rect, zoom, views };
      if (rect && views.length === 1 && views[0].shown) {
        const want = allocationOf(rect, zoom);
        last.want = want;
        const v = views[0];
        if (v.x === want.x && v.y === want.y && v.width === want.width && v.height === want.height) {
          // Still so a little later: not a frame on the way to another size.
          await sleep(300);
          const again = (await childViews(label)).views[0];
          const still = await inWindow(label, placeholderRect);
          if (JSON.stringify(again) === JSON.stringify(v) && JSON.stringify(still) === JSON.stringify(rect))
            return { ...last, ok: true };
        }
      }
      await sleep(50);
    }
    return { ...last, ok: false };
  };
  const groupsOf = (ws) => {
    const doc = store().documents.find((d) => d.id === ws);
    const out = [];
    const walk = (n) => (n.type === "group" ? out.push(n) : n.children.forEach(walk));
    walk(doc.workspace.dockRoot);
    return out;
  };
  const webResource = (url) => ({
    id: crypto.randomUUID(), kind: "web", url, label: new URL(url).hostname, createdAt: Date.now(),
  });
  const openFromLibrary = async (ws, title) => {
    store().goToLibrary();
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    (await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the card")).click();
    await until(() => document.querySelector('.study-workspace[data-workspace-id="' + ws + '"]'), "the workspace view");
  };
)JS";

// Shows a web resource alone, then beside a canvas, then after a divider drag, with a fits reading
// at each stage. mark publishes where a control is, the test clicks or drags there, and the script
// goes on once the dock or the divider shows the effect. The divider's old value is read before
// its mark goes out: read afterwards, a quick drag could already have changed it and the wait
// would see no difference.
constexpr const char* kSplitFlow = R"JS(
  const base = "http://pages.test.example";
  const ws = (await store().createWorkspace("分屏网页")).id;
  await store().createWorkspaceCanvas(ws, "旁边画布");
  const web = webResource(base + "/wide");
  await store().addWorkspaceResource(ws, web);
  await openFromLibrary(ws, "分屏网页");
  await store().openResource(ws, web.id);
  const alone = await fits("main");

  // The canvas's row in the explorer: its menu, then "分屏打开".
  const shownExplorer = () => { const e = document.querySelector("#workspace-explorer"); return e && visible(e) ? e : null; };
  if (!shownExplorer()) {
    (await until(() => [...document.querySelectorAll("[aria-label]")].find((el) =>
      el.getAttribute("aria-label").startsWith("展开/收起工作区资料栏") && visible(el)), "the explorer's toggle")).click();
  }
  const explorer = await until(shownExplorer, "the explorer");
  mark("row-menu", centreOf(await until(() => explorer.querySelector('[aria-label="旁边画布 的操作"]'), "the canvas's menu")));
  mark("beside", centreOf(await byText("分屏打开")));
  await until(() => groupsOf(ws).length === 2 && [...document.querySelectorAll(".vel-canvas")].some(visible), "the split");
  const split = await fits("main");

  const divider = await until(() => [...document.querySelectorAll('[role="separator"][aria-label="调整窗格宽度"]')].find(visible), "the divider");
  const before = divider.getAttribute("aria-valuenow");
  mark("divider", centreOf(divider));
  // The sizes change once the drag ends: the divider's value is the committed one.
  await until(() => divider.getAttribute("aria-valuenow") !== before && !divider.classList.contains("is-dragging"), "the divider moved");
  const dragged = await fits("main");
  return { alone, split, dragged };
)JS";

// Moves a web tab and then a canvas tab into windows of their own, and merges only the canvas
// back. popOut lists the windows before the menu opens, so the new one is the popout- label not in
// that list; this still holds for the second call, with the web window already out. Scripts for
// other windows travel as text through inWindow and cannot see this script's variables, so until,
// the store chunk's path and the target id are written into that text.
constexpr const char* kPopoutFlow = R"JS(
  const base = "http://pages.test.example";
  const ws = (await store().createWorkspace("弹出网页")).id;
  await store().setWorkspaceDockPreset(ws, "split-2");
  const web = webResource(base + "/colour");
  await store().addWorkspaceResource(ws, web);
  await store().openResourceInPane(ws, groupsOf(ws)[1].id, web.id);
  await openFromLibrary(ws, "弹出网页");
  const [left, right] = groupsOf(ws);
  const canvasTab = left.activeTabId, webTab = right.activeTabId;
  const inMain = await fits("main");

  const inDock = (tabId) => groupsOf(ws).some((g) => g.tabs.some((t) => t.id === tabId));
  const labels = () => host.invoke("plugin:window|get_all_windows", {});
  const tabMenu = (tabId) => {
    const group = groupsOf(ws).find((g) => g.activeTabId === tabId);
    const shown = group && document.querySelector('[data-dock-group-id="' + group.id + '"]');
    return shown && [...shown.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "标签操作" && visible(b));
  };
  // The tab menu's "弹出独立窗口", both clicked by the test; the new window's label.
  const popOut = async (tabId, name) => {
    const known = await labels();
    mark(name + "-menu", centreOf(await until(() => tabMenu(tabId), "the tab menu")));
    mark(name + "-item", centreOf(await until(() => [...document.querySelectorAll('[role="menuitem"]')].find(
      (b) => b.textContent.trim() === "弹出独立窗口" && visible(b)), "弹出独立窗口")));
    await until(() => !inDock(tabId), "the tab out of the dock");
    for (let i = 0; i < 2400; i++) {
      const label = (await labels()).find((l) => l.startsWith("popout-") && !known.includes(l));
      if (label) {
        // A script sent while the window still loads its page is lost with the blank one.
        await eventually(async () => inWindow(label, "return !!document.querySelector('.vel-popout-window');").catch(() => false),
          "the pop-out's page");
        return label;
      }
      await sleep(25);
    }
    throw new Error("no pop-out window came");
  };
  const screenOf = `
    const box = (el) => { const r = el.getBoundingClientRect();
      return { left: screenX + r.left, top: screenY + r.top, width: r.width, height: r.height }; };
    const centre = (el) => { const b = box(el); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; };
    const until = ${until.toString()};
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    };
  `;

  // The web tab goes out; its pane opens over the new window's placeholder and leaves main.
  const webWindow = await popOut(webTab, "web");
  const followed = await fits(webWindow);
  const leftInMain = (await childViews("main")).views;
  const shown = await inWindow(webWindow, screenOf + `
    window.__goOn = false;
    addEventListener("pointerdown", (event) => { if (event.isTrusted) window.__goOn = true; }, true);
    const area = [...document.querySelectorAll(".web-pane-host-area")].find((e) => e.getClientRects().length > 0);
    return { box: box(area), brand: centre(document.querySelector(".vel-popout-brand")), title: document.title };
  `);
  mark("web-out", { ...shown, label: webWindow });
  // The test clicks the pop-out's header once it has looked at the screen.
  await eventually(async () => (await inWindow(webWindow, "return window.__goOn === true;")) === true, "the click in the pop-out");

  // Main comes forward over it; then the canvas tab goes out.
  await host.invoke("plugin:window|set_focus", { label: "main" });
  const canvasWindow = await popOut(canvasTab, "canvas");
  const pen = await inWindow(canvasWindow, screenOf + `
    const canvas = await until(() => document.querySelector(".vel-popout-window .vel-canvas"), "the canvas");
    const slot = await until(() => document.querySelector(".rpw-root[data-orientation] [data-wheel-slot='3']"), "the pen box");
    await settled();
    const c = canvas.getBoundingClientRect();
    return { target: canvas.getAttribute("data-target-id"), slot: centre(slot),
             start: { x: screenX + c.left + c.width * 0.2, y: screenY + c.top + c.height * 0.4 } };
  `);
  mark("pen", { ...pen, label: canvasWindow });
  const strokesIn = (label) => inWindow(label, `
    const { useVelStore } = await import(${JSON.stringify(storeChunk)});
    return (useVelStore.getState().strokesByTarget[${JSON.stringify(pen.target)}] ?? []).map((s) => s.brush.kind);
  `);
  await eventually(async () => (await strokesIn(canvasWindow)).length > 0, "the stroke in the pop-out");
  const drawn = await strokesIn(canvasWindow);
  const merge = await inWindow(canvasWindow, screenOf + `
    return centre([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "合并回主窗口"));
  `);
  mark("merge", merge);

  await until(() => inDock(canvasTab), "the canvas tab back in main's dock");
  await eventually(async () => !(await labels()).includes(canvasWindow), "the pop-out gone");
  const back = await until(() => (store().strokesByTarget[pen.target] ?? []).length > 0 && store().strokesByTarget[pen.target], "the stroke in main");
  await flushPersistence();
  const stored = (await readAll("strokes")).filter((s) => s.targetId === pen.target);
  return {
    inMain, followed, leftInMain, shown, drawn,
    back: back.map((s) => s.brush.kind),
    stored: stored.map((s) => s.id),
    backIds: back.map((s) => s.id),
    canvasGroup: groupsOf(ws).find((g) => g.tabs.some((t) => t.id === canvasTab))?.id === left.id,
    webOut: !inDock(webTab),
    windows: await labels(),
    webWindow,
  };
)JS";

// Joins the parts into one script, and their order matters: the helpers and flows use store, until
// and mark from the parts ahead of them, and storeChunk must be initialised before the flow reads
// it. The flow comes last because its return ends the script. All parts share one scope, so a
// const name may be declared in only one of them.
std::string popout_page(const std::string& flow) {
  return test::app_store_prelude() + test::page_input_helpers() + kWindowHelpers + "const storeChunk = \"" +
         test::embedded_chunk("app-store") + "\";\n" + flow;
}

// The native pane's allocation against its placeholder, as the page read them.
void expect_fitted(const nlohmann::json& reading, const std::string& when,
                   const std::string& uri = "http://pages.test.example/colour") {
  // Puts the stage and the whole reading into each failure message below, as the same checks run
  // for several stages.
  SCOPED_TRACE(when + ": " + reading.dump());
  // A failed ASSERT leaves only this helper, and the calling test goes on to its next check. A
  // fits call that ran out of tries still returns its last reading, so the object is there with ok
  // set to false.
  ASSERT_TRUE(reading.is_object());
  // ok is set only when the view matched the wanted allocation and both view and placeholder were
  // unchanged 300 ms later.
  EXPECT_EQ(reading["ok"], true);
  ASSERT_TRUE(reading["views"].is_array());
  ASSERT_EQ(reading["views"].size(), 1u);
  // Size and place alone would also suit a pane showing some other page, so the address is
  // compared as well.
  EXPECT_EQ(reading["views"][0]["uri"], uri);
}

// The script and this test take turns: each next_mark waits for the script to reach a control, and
// the input sent there is what lets the script go on. The marks must therefore be taken in the
// order kSplitFlow sends them.
TEST(WebPaneInTheDock, ItsNativePaneKeepsToItsPlaceholderAfterASplitAndADividerDrag) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // Declared after home, whose log directory it uses, and before host, which is started with its
  // options. Destruction runs the other way round: the host goes first, then the fixture, then the
  // home.
  test::WebFixture fixture(home.logs);
  // A port of 0 means the fixture did not come up, so its own stderr is the useful message.
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::StartedHost host = test::start_host(home, popout_page(kSplitFlow), fixture.host_options());
  test::PageInput input(host);
  nlohmann::json row_menu = test::next_mark(host, "row-menu");
  ASSERT_TRUE(row_menu.is_object());
  ASSERT_TRUE(input.click(test::screen_point(row_menu)));
  // This mark comes only after the first click has opened the menu, because the script looks for
  // the item by its text before publishing its centre.
  nlohmann::json beside = test::next_mark(host, "beside");
  ASSERT_TRUE(beside.is_object());
  ASSERT_TRUE(input.click(test::screen_point(beside)));
  nlohmann::json divider = test::next_mark(host, "divider");
  ASSERT_TRUE(divider.is_object());
  const auto [x, y] = test::screen_point(divider);
  std::vector<test::PageInput::Point> path;
  // Eleven points from the divider's centre to 150 px left of it, at constant height: from x = 700
  // they run 700, 685, 670 and so on to 550. The first point is the divider itself, so the press
  // lands on it.
  for (int step = 0; step <= 10; step++) path.emplace_back(x - step * 15, y);
  // The drag includes the release, which the script needs: it waits until the divider's value has
  // changed and its is-dragging class is gone.
  ASSERT_TRUE(input.drag(path));

  test::PageRun run = test::finish_host(host, 180s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  // A script that failed would leave none of the readings used below, so its error is reported
  // here instead.
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  const std::string wide = "http://pages.test.example/wide";
  // This flow opens /wide, so the address is passed each time in place of the helper's default,
  // /colour.
  expect_fitted(r["alone"], "alone in its group", wide);
  expect_fitted(r["split"], "after 分屏打开", wide);
  expect_fitted(r["dragged"], "after the divider drag", wide);
  // The split took room from the pane, and the drag more.
  EXPECT_LT(r["split"]["views"][0]["width"], r["alone"]["views"][0]["width"]) << r.dump();
  // Asks only for a different width, not for a narrower one: which way it changes depends on the
  // side of the divider the pane is on.
  EXPECT_NE(r["dragged"]["views"][0]["width"], r["split"]["views"][0]["width"]) << r.dump();
}

// Three windows take input in turn: main through input, the web pop-out through web_window and the
// canvas pop-out through canvas_window. Each pop-out's label arrives in a mark, so its PageInput
// can be made only after that mark has been read.
TEST(PopOutFlow, AWebTabsPaneFollowsItOutAndACanvasTabTakesAStrokeFromItsPenBoxThatMergesBack) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::WebFixture fixture(home.logs);
  ASSERT_NE(fixture.port, 0) << test::read_text(fixture.child.stderr_path);
  test::StartedHost host = test::start_host(home, popout_page(kPopoutFlow), fixture.host_options());
  test::PageInput input(host);
  // The ASSERTs return from this lambda alone, so each call is wrapped in ASSERT_NO_FATAL_FAILURE;
  // without it the test would go on to the next mark after a missed click.
  auto click_mark = [&](test::PageInput& in, const std::string& name) {
    nlohmann::json at = test::next_mark(host, name);
    ASSERT_TRUE(at.is_object()) << name;
    ASSERT_TRUE(in.click(test::screen_point(at))) << name;
  };
  ASSERT_NO_FATAL_FAILURE(click_mark(input, "web-menu"));
  ASSERT_NO_FATAL_FAILURE(click_mark(input, "web-item"));

  // The pane shows the page in the pop-out: its colour fills the placeholder on the screen.
  nlohmann::json out = test::next_mark(host, "web-out");
  // Sent after the script's own fits reading in the new window, so the pane has already settled
  // over its placeholder when the screen is examined.
  ASSERT_TRUE(out.is_object() && out["box"].is_object()) << out.dump();
  // The placeholder's area from its page rectangle, cut to whole pixels; it is the count of
  // coloured pixels expected on the screen.
  const long area = static_cast<long>(out["box"]["width"].get<double>() * out["box"]["height"].get<double>());
  // A collapsed placeholder would make the comparison below meaningless, since a few pixels or
  // none would then satisfy it.
  ASSERT_GT(area, 10000) << out.dump();
  // Allows 3 % either way. For a box of 500 by 400 the area is 200000 and the count must lie from
  // 194000 to 206000. Multiplying before dividing keeps the integer arithmetic from rounding 97 /
  // 100 down to 0.
  const long shown = test::colour_on_screen(area * 97 / 100, area * 103 / 100);
  EXPECT_TRUE(shown >= area * 97 / 100 && shown <= area * 103 / 100) << shown << " of " << out.dump();
  // Steps are acknowledged by the window they go to, so clicks in the pop-out need an input bound
  // to its label; the one for main would wait on the wrong window.
  test::PageInput web_window(host, out["label"].get<std::string>());
  // This click releases the script, whose listener accepts only trusted pointer events. It must
  // come after the colour count, because the script then brings main forward, which can cover the
  // pop-out.
  ASSERT_TRUE(web_window.click(test::screen_point(out["brand"])));

  // By now the script has given main the focus again, so these clicks meet main's tab menu and not
  // the pop-out lying over it.
  ASSERT_NO_FATAL_FAILURE(click_mark(input, "canvas-menu"));
  ASSERT_NO_FATAL_FAILURE(click_mark(input, "canvas-item"));
  // The script waits for running finite animations to end before it measures, so the slot's centre
  // is where it will stay.
  nlohmann::json pen = test::next_mark(host, "pen");
  ASSERT_TRUE(pen.is_object() && pen["slot"].is_object()) << pen.dump();
  test::PageInput canvas_window(host, pen["label"].get<std::string>());
  ASSERT_TRUE(canvas_window.hover(test::screen_point(pen["slot"])));
  // The brush has to be picked before the drag, as the kind stored with the stroke is checked at
  // the end.
  ASSERT_TRUE(canvas_window.click(test::screen_point(pen["slot"])));
  // The script puts this point 20 % across and 40 % down the canvas, which leaves room for the
  // wave to the right and on both sides.
  const auto [cx, cy] = test::screen_point(pen["start"]);
  std::vector<test::PageInput::Point> wave;
  // 25 points 12 px apart, 288 px in all, swinging up to 30 px to each side. At i = 5 the point is
  // (cx + 60, cy + 30), at i = 14 it is (cx + 168, cy - 30).
  for (int i = 0; i < 25; i++)
    wave.emplace_back(cx + i * 12, cy + static_cast<int>(std::lround(std::sin(i / 3.0) * 30)));
  ASSERT_TRUE(canvas_window.hover(wave.front()));
  ASSERT_TRUE(canvas_window.drag(wave));
  // Published only after the pop-out's store holds the stroke, so the merge cannot overtake the
  // drawing.
  nlohmann::json merge = test::next_mark(host, "merge");
  ASSERT_TRUE(merge.is_object()) << merge.dump();
  // The merge closes the window that was clicked, so this step goes through click_closing and not
  // the plain click used elsewhere.
  ASSERT_TRUE(canvas_window.click_closing(test::screen_point(merge)));

  test::PageRun run = test::finish_host(host, 240s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  SCOPED_TRACE(r.dump());
  expect_fitted(r["inMain"], "in the main window");
  expect_fitted(r["followed"], "in the pop-out");
  // The pane moved and was not copied: no child view stayed behind over main's page.
  EXPECT_EQ(r["leftInMain"], nlohmann::json::array());
  // The first part is the label webResource gave the tab, the host name of its URL without the
  // path.
  EXPECT_EQ(r["shown"]["title"], "pages.test.example · Velto");
  // The highlighter picked in the pop-out's pen box drew the one stroke, which main holds and stored.
  EXPECT_EQ(r["drawn"], nlohmann::json::parse(R"(["highlighter"])"));
  EXPECT_EQ(r["back"], nlohmann::json::parse(R"(["highlighter"])"));
  // The stored ids were read after flushPersistence, so this compares what was written with what
  // main's store holds, by identity and not just by number.
  EXPECT_EQ(r["stored"], r["backIds"]);
  // The tab must return to the left group it was taken from; being somewhere in the dock is not
  // enough.
  EXPECT_EQ(r["canvasGroup"], true);
  EXPECT_EQ(r["webOut"], true);
  // The canvas's window is gone and the web one is still open. The comparison is by position, so
  // main has to be listed first.
  EXPECT_EQ(r["windows"], nlohmann::json::array({"main", r["webWindow"]}));
}

}  // namespace
}  // namespace velto
