// The main road as a user takes it in the real window under Xvfb, every step
// by XTest from the library: a new workspace, a stroke, Ctrl+Z and
// Ctrl+Shift+Z, a lasso move that keeps its box on the stroke; "更多" and
// "布局" opened over the panes and an item of each clicked (zen mode, left by
// Escape; the two-cell layout); the card's menu and a rename; the 1,000-page
// PDF imported through the file chooser, page 500 written on with the red pen
// of the pen box's paper-reading set; the window closed as a window manager
// asks (no tray shown) and the quit dialog answered. A second launch finds it
// all again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

// The imported document's title is matched against this name (pdfDoc), and the fixture script has
// to make a file called exactly this. A change here must fit both.
const char* const kFile = "numbered-1000.pdf";
// Typed key by key in the first launch and compared in the page as NAME. The second launch finds
// the workspace by this title alone, so it must differ from the title a new workspace gets.
const char* const kName = "Lecture notes";

// Puts the shared helpers in front of `body`, so a launch script can use them as plain constants.
// The two names go in through a JSON dump, which gives a quoted and escaped JS string. `reachable`
// returns the element's centre together with its two checks, so one object serves both as the
// place to click and as evidence kept for the end of the test.
std::string in_page(const std::string& body) {
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() + R"JS(
    const FILE = )JS" +
         nlohmann::json(kFile).dump() +
         R"JS(;
    const NAME = )JS" +
         nlohmann::json(kName).dump() +
         R"JS(;
    // What a click at the element's centre would reach, and whether all of it is inside the window.
    const reachable = (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      return { ...centreOf(el), topmost: !!hit && (hit === el || el.contains(hit)), inside };
    };
    const item = (text) =>
      until(() => [...document.querySelectorAll("[data-menu-item], [role=menuitem]")].find((el) => el.textContent.trim().startsWith(text) && visible(el)), text, 4800);
    const dialog = (title) =>
      until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes(title)), title, 4800);
    const pdfDoc = () => store().documents.find((d) => d.kind === "pdf" && d.title === FILE);
    const frameOf = (n) => document.querySelector('.pdf-page-frame[data-page="' + n + '"]');
    const activePage = () => Number(document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page ?? 0);
  )JS" + body;
}

// The first launch: the page names each next step's place and waits for its effect.
const char* const kFirstLaunch = R"JS(
  mark("new", centreOf(await byText("新建工作区")));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace", 4800);
  const board = "board:" + ws;
  const strokes = () => store().strokesByTarget[board] ?? [];
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.45 });
  await until(() => strokes().length === 1, "the stroke", 4800);
  mark("drawn");
  await until(() => strokes().length === 0, "the stroke undone", 4800);
  mark("undone");
  await until(() => strokes().length === 1, "the stroke redone", 4800);
  const drawn = strokes()[0].bbox;
  mark("redone", centreOf(await until(() => document.querySelector("[data-wheel-item^='tool-select-lasso']"), "the lasso")));
  const interior = await until(() => document.querySelector(".vel-selection-interior"), "the lasso's selection", 4800);
  const before = screenBox(interior);
  mark("selected", centreOf(interior));
  await until(() => strokes()[0].bbox.minX !== drawn.minX, "the stroke moved", 4800);
  await frame();
  const after = screenBox(document.querySelector(".vel-selection-interior"));
  const moved = strokes()[0].bbox;
  // Escape lets the selection go, as a user does before picking a pen again.
  mark("moved");
  await until(() => !document.querySelector(".vel-selection-interior"), "the selection let go", 4800);

  mark("more", centreOf(await until(() => document.querySelector("[aria-label='更多操作']"), "更多")));
  const zen = await item("禅模式");
  await settled();
  const zenItem = reachable(zen);
  mark("zen", zenItem);
  await until(() => store().zenMode === true, "zen mode", 4800);
  mark("zenOn");
  await until(() => store().zenMode === false && document.querySelector("[aria-label='返回书架']"), "zen mode left", 4800);
  const layoutOf = () => JSON.stringify(store().documents.find((d) => d.id === ws).workspace?.dockRoot ?? null);
  const layoutBefore = layoutOf();
  mark("layout", centreOf(await until(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "布局" && visible(b)), "布局")));
  const twoCells = await item("双格");
  await settled();
  const layoutItem = reachable(twoCells);
  mark("twoCells", layoutItem);
  await until(() => layoutOf() !== layoutBefore, "the two-cell layout", 4800);
  await store().waitForWorkspaceWrites();

  mark("back", centreOf(await until(() => document.querySelector("[aria-label='返回书架']"), "the way back")));
  await until(() => store().activeTabId === null, "the library", 4800);
  const title = store().documents.find((d) => d.id === ws).title;
  mark("cardMenu", centreOf(await until(() => document.querySelector('[aria-label="文档操作 ' + title + '"]'), "the card's menu")));
  const rename = await item("重命名");
  await settled();
  const renameItem = reachable(rename);
  mark("rename", renameItem);
  const field = (await dialog("重命名文档")).querySelector("input");
  await settled();
  mark("name", { ...centreOf(field), focused: document.activeElement === field });
  await until(() => field.value === NAME, "the typed name", 4800);
  mark("save", centreOf(await byText("保存", "dialog[open] button")));
  await until(() => store().documents.find((d) => d.id === ws).title === NAME, "the rename", 4800);

  await until(() => !document.querySelector("dialog[open]"), "the rename dialog to close", 4800);
  await settled();
  mark("import", centreOf(await byText("导入资料")));
  mark("mode", centreOf(await until(() =>
    [...document.querySelectorAll(".vel-pdf-mode-choice")].find((b) => b.textContent.includes("仅编辑 PDF")), "the PDF open-mode choice", 4800)));
  const imported = await until(() => pdfDoc(), "the imported PDF", 4800);
  await until(() => store().activeTabId === imported.parentWorkspaceId, "the imported workspace", 4800);
  await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 1000", "the reader's page count", 4800);
  const box = await until(() => document.querySelector(".pdf-page-box input"), "the page box");
  // The import's notice may sit over it for its few seconds, as a user would see.
  await steady(box, "the page box to keep its place");
  await until(() => reachable(box).topmost, "the page box uncovered", 4800).catch((error) => {
    const r = box.getBoundingClientRect();
    const over = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    throw new Error(error.message + " (under " + (over?.outerHTML.slice(0, 160) ?? "nothing") + ")");
  });
  let clicked = false;
  box.addEventListener("mouseup", () => (clicked = true), { once: true });
  mark("pageBox", centreOf(box));
  // WebKit hands keys on before a click it still holds: the test types once the click is in.
  await until(() => clicked && document.activeElement === box, "the click into the page box", 4800).catch((error) => {
    const a = document.activeElement;
    throw new Error(error.message + " (clicked " + clicked + ", box still shown " + box.isConnected + ", focus on " + (a?.outerHTML.slice(0, 120) ?? "nothing") + ")");
  });
  mark("typing");
  await until(() => activePage() === 500, "page 500", 4800);
  // The paper-reading set of the pen box's tool menu brings a red pen to the wheel.
  mark("penMenu", centreOf(await until(() => [...document.querySelectorAll("[aria-label='更多工具与笔盒设置']")].find(visible), "the pen box's tool menu")));
  const paperSet = await until(() => [...document.querySelectorAll(".vel-toolset-choice")].find((b) => b.textContent.includes("论文精读") && visible(b)), "the paper-reading set", 4800);
  await settled();
  const paperItem = reachable(paperSet);
  mark("paperSet", paperItem);
  const red = await until(() => [...document.querySelectorAll("[data-wheel-slot]")].find((el) => (el.getAttribute("title") ?? "").includes("红") && visible(el)), "a red pen in the pen box");
  await settled();
  await steady(red, "the wheel to settle");
  const redItem = reachable(red);
  mark("red", redItem);
  const redColour = await until(() => {
    const colour = store().activeBrushPreset?.color ?? "";
    return /^#/.test(colour) && parseInt(colour.slice(1, 3), 16) > 2 * parseInt(colour.slice(3, 5), 16) ? colour : null;
  }, "the red pen taken", 4800).catch((error) => {
    throw new Error(error.message + " (the brush is " + JSON.stringify(store().activeBrushPreset ?? null) + "; the slot was " + JSON.stringify(redItem) + ", " + red.outerHTML.slice(0, 200) + ")");
  });
  // Where page 500 sits once it and its neighbours are painted and it has kept its place for half a second.
  let last = "";
  let same = 0;
  const painted = (n) => !frameOf(n) || frameOf(n).querySelector(".pdf-raster-host canvas");
  const sheet = await until(() => {
    const found = [499, 500, 501].every(painted) && frameOf(500)?.querySelector(".pdf-page-sheet");
    const now = found ? JSON.stringify(screenBox(found)) : "";
    same = now && now === last ? same + 1 : 0;
    last = now;
    return same >= 20 ? found : null;
  }, "page 500 to settle", 4800);
  mark("sheet", screenBox(sheet));
  const page = "pdf-page:" + imported.id + ":500";
  await until(() => (store().strokesByTarget[page] ?? []).length > 0, "the stroke on page 500", 4800);
  const onPage = store().strokesByTarget[page][0];
  mark("written", {
    ws, title, drawn, moved, before, after, zenItem, layoutItem, renameItem, paperItem,
    layout: layoutOf(), doc: imported.id, redColour, pageStroke: { id: onPage.id, points: onPage.points.length, colour: onPage.brush.color },
  });
  // The window is closed from outside now; with strokes still to sync it asks first.
  const leave = await until(() =>
    [...document.querySelectorAll(".vel-exit-guard button")].find((b) => b.textContent.startsWith("立即退出")), "the quit dialog", 4800);
  await settled();
  mark("quit", centreOf(await steady(leave, "the quit dialog to settle")));
  await new Promise(() => {});
)JS";

// The second launch: the renamed workspace with its moved stroke and layout,
// the PDF's workspace on page 500 with the red ink painted.
const char* const kSecondLaunch = R"JS(
  const renamed = await until(() => store().documents.find((d) => d.title === NAME && !d.trashedAt), "the renamed workspace");
  const rows = await readAll("strokes");
  const boardRows = rows.filter((s) => s.targetId === "board:" + renamed.id);
  const doc = pdfDoc();
  const pageRows = rows.filter((s) => s.targetId === "pdf-page:" + doc.id + ":500");
  if (store().activeTabId !== doc.parentWorkspaceId) {
    const title = store().documents.find((d) => d.id === doc.parentWorkspaceId).title;
    (await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the PDF's card")).click();
  }
  await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 1000", "the reader", 4800);
  await until(() => activePage() === 500, "page 500", 4800);
  let ink = 0;
  const colour = pageRows[0]?.brush?.color ?? "";
  try {
    await until(() => (ink = frameOf(500) && colour ? inkPixels(frameOf(500), colour) : 0) > 0, "the ink", 1200);
  } catch {}
  return {
    ws: renamed.id,
    layout: JSON.stringify(renamed.workspace?.dockRoot ?? null),
    board: boardRows.map((r) => ({ id: r.id, minX: r.bbox?.minX })),
    page: pageRows.map((r) => ({ id: r.id, points: (r.points ?? []).length, colour: r.brush?.color })),
    pageBox: document.querySelector(".pdf-page-box input")?.value ?? null,
    ink,
  };
)JS";

Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// The test and the page script run in lockstep: the page marks a place, the test acts there, and
// the page waits for the effect before its next mark. The steps below therefore follow the order
// of the mark() calls in kFirstLaunch. A step added on one side needs its partner on the other, or
// both sides wait until a timeout.
TEST(HostMainRoad, FromTheLibraryThroughTheCanvasMenusRenameAndAPdfToAQuitAndARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // Both launches use this one home, so what the second finds is what the first left on disk.
  test::HostHome home;
  const fs::path fixtures = home.root / "fixtures";
  // What the command returns is not looked at; the check for the file below decides whether the
  // fixture was made.
  test::capture({(test::source_root() / "node_modules/.bin/tsx").string(),
                 (test::source_root() / "web/pdf/testSupport/pdfFixtures.ts").string(), fixtures.string()});
  ASSERT_TRUE(fs::exists(fixtures / kFile)) << "the fixture was not made";
  // Alone in a folder whose name starts like nothing else in the home: the
  // chooser's location field then never opens its completion list.
  fs::create_directories(home.root / "upload");
  // A rename cannot cross file systems; both folders lie under the home's root, so the large file
  // is moved without a copy.
  fs::rename(fixtures / kFile, home.root / "upload" / kFile);

  test::HostOptions options;
  // The first script ends on a promise that never settles, so the host has to stay up after it and
  // end through the quit dialog instead.
  options.exit_after_script = false;
  // Has to be set before start_host. Without a tray to go to, closing the window leads to the quit
  // dialog that the script waits for.
  options.env["VELTO_PROBE_TRAY_HOST"] = "0";
  test::StartedHost host = test::start_host(home, in_page(kFirstLaunch), options);
  test::PageInput input(host);
  // Waits for the page to name the next step's place, then does `step` there.
  nlohmann::json at_mark;
  // Each call overwrites `at_mark`, so a step must use its mark, or copy what it needs, before the
  // next call. A null mark makes the call false, and the ASSERT around it ends the test there.
  auto when = [&](const std::string& name) {
    at_mark = test::next_mark(host, name);
    return !at_mark.is_null();
  };

  ASSERT_TRUE(when("new"));
  ASSERT_TRUE(input.hover(at(at_mark)));
  ASSERT_TRUE(input.click(at(at_mark)));
  ASSERT_TRUE(when("canvas"));
  // Copied out of the mark because the lasso further down is laid around the same point, several
  // marks later.
  const auto [cx, cy] = at(at_mark);
  std::vector<Point> zigzag;
  // Seventeen points, 12 pixels apart, going 24 down and back up: (cx, cy), (cx + 12, cy + 24),
  // and so on to (cx + 192, cy).
  for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + (i % 2) * 24);
  ASSERT_TRUE(input.hover(zigzag.front()));
  // The drag has to give exactly one stroke. The page waits for a count of 1, so a stroke broken
  // in two would time out.
  ASSERT_TRUE(input.drag(zigzag));
  ASSERT_TRUE(when("drawn"));
  ASSERT_TRUE(input.chord({"Control_L"}, "z"));
  ASSERT_TRUE(when("undone")) << "Ctrl+Z did not take the stroke away";
  ASSERT_TRUE(input.chord({"Control_L", "Shift_L"}, "z"));
  ASSERT_TRUE(when("redone")) << "Ctrl+Shift+Z did not bring the stroke back";
  ASSERT_TRUE(input.click(at(at_mark)));
  // A margin of 30 pixels around the zigzag: 16 * 12 is its width and 54 is its height of 24 plus
  // 30. Change these with the zigzag, or the loop may cut through the stroke.
  const int left = cx - 30, right = cx + 16 * 12 + 30, top = cy - 30, bottom = cy + 54;
  ASSERT_TRUE(input.hover({left, top}));
  // The loop stops 4 pixels below its starting point, so it is left slightly open and still has to
  // select the stroke.
  ASSERT_TRUE(input.drag({{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top + 4}}));
  ASSERT_TRUE(when("selected"));
  // The centre of the selection's interior, so the drag starts inside the selection and moves it.
  const auto [sx, sy] = at(at_mark);
  std::vector<Point> drag;
  // Eleven points that end 60 pixels right and 40 down. The check on `dx` at the end depends on
  // this distance.
  for (int i = 0; i <= 10; i++) drag.emplace_back(sx + i * 6, sy + i * 4);
  ASSERT_TRUE(input.hover(drag.front()));
  ASSERT_TRUE(input.drag(drag));
  ASSERT_TRUE(when("moved"));
  ASSERT_TRUE(input.key("Escape"));

  // The top bar's menus, opened over the panes; their items clicked where they show.
  for (const char* step : {"more", "zen"}) {
    // The "zen" mark comes after the menu opened by "more" shows its item and the page has
    // settled, so the second click cannot come before the menu.
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  ASSERT_TRUE(when("zenOn"));
  // The page goes on once zen mode is off and the way back to the library is there again, since
  // the next steps need the top bar.
  ASSERT_TRUE(input.key("Escape"));
  for (const char* step : {"layout", "twoCells", "back", "cardMenu", "rename"}) {
    // Each of these marks waits for the effect of the step before it. "back", for one, comes after
    // the layout has changed and its writes are done, so leaving the workspace cannot overtake
    // them.
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  // The rename typed into its dialog.
  ASSERT_TRUE(when("name"));
  // The page noted the focus before the click below, which would give the field the keyboard
  // anyway. That is why this is an EXPECT: the road can go on, and the failure is still reported.
  EXPECT_EQ(at_mark["focused"], true) << "the rename field did not take the keyboard as it opened";
  ASSERT_TRUE(input.click(at(at_mark)));
  // Selects the old title so that typing replaces it. The page waits for the field to equal the
  // name exactly, and leftover characters would keep "save" from being marked.
  ASSERT_TRUE(input.chord({"Control_L"}, "a"));
  ASSERT_TRUE(input.type(kName));
  ASSERT_TRUE(when("save"));
  ASSERT_TRUE(input.click(at(at_mark)));

  // The PDF through the file chooser, to page 500, the red pen, a stroke there.
  ASSERT_TRUE(when("import"));
  ASSERT_TRUE(input.click(at(at_mark)));
  // The two parts together name the file moved into "upload" above. The page then waits for the
  // choice of open mode, which shows that the chooser handed the file over.
  ASSERT_TRUE(input.choose_file(home.root, std::string("upload/") + kFile));
  for (const char* step : {"mode", "pageBox"}) {
    // "pageBox" is marked after the reader shows its page count and nothing covers the box. The
    // page listens for the mouse button's release before it marks, so this click cannot slip past
    // it.
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  ASSERT_TRUE(when("typing"));
  ASSERT_TRUE(input.type("500"));
  // What counts is the frame marked as active, not the digits in the box: the page goes on when
  // that frame is 500.
  ASSERT_TRUE(input.key("Return"));
  for (const char* step : {"penMenu", "paperSet"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  ASSERT_TRUE(when("red"));
  ASSERT_TRUE(input.hover(at(at_mark)));
  // The page accepts the pen when the brush colour's red part is more than twice its green:
  // #d03030 passes with 208 against 96, black fails with 0 against 0. Blue is not looked at, so a
  // purple would pass too.
  ASSERT_TRUE(input.click(at(at_mark)));
  ASSERT_TRUE(when("sheet"));
  // This mark is the sheet's box on the screen, not a centre, so the stroke can be placed from its
  // top left corner.
  const double sheet_left = at_mark["left"].get<double>(), sheet_top = at_mark["top"].get<double>();
  std::vector<Point> ink;
  // Twenty-four points from 60 pixels in and 120 down, 6 apart and alternating by 40; the last
  // lies 198 in and 160 down. The sheet must be larger than that at the zoom the reader opens
  // with.
  for (int i = 0; i < 24; i++)
    ink.emplace_back(static_cast<int>(sheet_left + 60 + i * 6), static_cast<int>(sheet_top + 120 + (i % 2) * 40));
  ASSERT_TRUE(input.hover(ink.front()));
  ASSERT_TRUE(input.drag(ink));
  ASSERT_TRUE(when("written"));
  // A copy, because the wait for "quit" overwrites `at_mark`. It holds all that the first launch
  // measured, for the checks below and for the comparison with the second launch.
  const nlohmann::json written = at_mark;

  // Closed as a window manager asks; no tray is shown, so the page asks before quitting.
  ASSERT_TRUE(input.close_window());
  ASSERT_TRUE(when("quit"));
  ASSERT_TRUE(input.click(at(at_mark)));
  // The script returns nothing, so the exit code is what counts here. The first host must have
  // ended before the second opens the same home.
  test::PageRun first = test::finish_host(host, 120s);
  ASSERT_EQ(first.exit_code, 0) << "the host did not end after the quit dialog: " << first.stderr_text;

  SCOPED_TRACE(written.dump());
  // The page took these values just before each click. They are checked here with EXPECT, so one
  // run reports every covered or cut-off item.
  for (const char* menu_item : {"zenItem", "layoutItem", "renameItem", "paperItem"}) {
    EXPECT_EQ(written[menu_item]["topmost"], true) << menu_item << " was under something else";
    EXPECT_EQ(written[menu_item]["inside"], true) << menu_item << " was not inside the window";
  }
  // The selection's box moved as far as its stroke (world and screen agree at zoom 1).
  const double dx = written["moved"]["minX"].get<double>() - written["drawn"]["minX"].get<double>();
  // Half of the 60 pixels dragged, which leaves room for movement used up before the drag takes
  // hold.
  EXPECT_GT(dx, 30);
  // If the stroke's minX went from 400 to 460, the box's left edge must have moved by 58.5 to
  // 61.5. A box left behind would give 0.
  EXPECT_NEAR(written["after"]["left"].get<double>() - written["before"]["left"].get<double>(), dx, 1.5);
  // Of the 24 points sent, a few may be merged or dropped on the way; the exact count is compared
  // between the launches instead.
  EXPECT_GE(written["pageStroke"]["points"].get<int>(), 20);
  EXPECT_EQ(written["pageStroke"]["colour"], written["redColour"]);

  // A fresh host on the same home, with default options: this script returns its findings, so the
  // host may end after it.
  test::PageRun second = test::run_in_page(home, in_page(kSecondLaunch), 180s);
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& again = second.result;
  // Ends the test before any field is read from a result that holds an error instead.
  ASSERT_FALSE(again.contains("probeError")) << again.dump();
  SCOPED_TRACE(again.dump());
  EXPECT_EQ(again["ws"], written["ws"]);
  // Both sides are JSON text, so the order of keys has to survive the restart as well as the
  // values.
  EXPECT_EQ(again["layout"], written["layout"]);
  // One row exactly: a copy left by the undo, the redo or the lasso move would show as a second.
  // It is an ASSERT because row 0 is read next.
  ASSERT_EQ(again["board"].size(), 1u);
  // The position after the move. A row still holding the first position would be off by more than
  // 30.
  EXPECT_NEAR(again["board"][0]["minX"].get<double>(), written["moved"]["minX"].get<double>(), 0.01);
  ASSERT_EQ(again["page"].size(), 1u);
  // The same id and point count show that this is the stroke drawn before, not one made anew or
  // thinned out when stored.
  EXPECT_EQ(again["page"][0]["id"], written["pageStroke"]["id"]);
  EXPECT_EQ(again["page"][0]["points"], written["pageStroke"]["points"]);
  EXPECT_EQ(again["page"][0]["colour"], written["redColour"]);
  // The value of an input field, so a string; a missing box would give null and fail here.
  EXPECT_EQ(again["pageBox"], "500");
  // The page swallows a timeout while it looks for pixels of the stroke's colour, so a stroke that
  // was stored but not painted arrives here as 0.
  EXPECT_GT(again["ink"].get<int>(), 150);
}

}  // namespace
}  // namespace velto
