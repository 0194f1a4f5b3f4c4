// The canvas keys and a lasso move on the main screen of the real host under
// Xvfb: a new workspace from the library, an XTest stroke, the top bar's undo
// enabled at once, Ctrl+Z taking the stroke away and Ctrl+Shift+Z bringing it
// back; then the pen box's lasso around it and a drag that moves the stroke
// with its selection box.
#include <gtest/gtest.h>

#include <cmath>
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
using Point = test::PageInput::Point;

// Wraps a script body in the helpers both page scripts share. `byText` waits for a button whose
// trimmed text matches exactly and which has a layout box, so hidden duplicates are passed over.
// `onScreen` and `centreOf` add `screenX` and `screenY` to page coordinates, because the test's
// pointer works in screen pixels. `strokes` flattens every target in the store, so the counts the
// scripts wait for hold only while no other canvas has strokes.
std::string app_page(const std::string& body) {
  return test::app_store_prelude() + R"JS(
    const visible = (el) => el.getClientRects().length > 0;
    const byText = (text) =>
      until(() => [...document.querySelectorAll("button")].find((el) => el.textContent.trim() === text && visible(el)), text);
    const onScreen = (r) => ({ x: screenX + r.left, y: screenY + r.top, width: r.width, height: r.height });
    const centreOf = (el) => {
      const r = el.getBoundingClientRect();
      return { x: screenX + r.left + r.width / 2, y: screenY + r.top + r.height / 2 };
    };
    const strokes = () => Object.values(store().strokesByTarget).flat();
)JS" + body;
}

// The new workspace, and where its canvas and the pen box's lasso are.
std::string ready_script() {
  // The frame and the timeout after it let the new layout settle before anything is measured. The
  // canvas point lies at 35% of the width and 45% of the height, which leaves room to the right
  // for a stroke 192 px wide and the loop around it.
  return app_page(R"JS(
  (await byText("新建工作区")).click();
  await until(() => store().activeTabId && document.querySelector(".vel-live-canvas"), "the new workspace");
  const lasso = await until(() => document.querySelector("[data-wheel-item^='tool-select-lasso']"), "the lasso slot");
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  return {
    canvas: { x: screenX + canvas.left + canvas.width * 0.35, y: screenY + canvas.top + canvas.height * 0.45 },
    lasso: centreOf(lasso),
  };
)JS");
}

// Watches each step the test takes and tells it when the next may come.
std::string then_script() {
  // Each `mark` follows the wait for the state it names, and the test holds its next input until
  // that mark arrives. `drawn` is taken after the redo, so the later move is measured from the
  // restored stroke.
  return app_page(R"JS(
  const undo = () => document.querySelector("button[aria-label='撤销 (Ctrl+Z)']");
  await until(() => strokes().length === 1, "the stroke");
  // Undo is offered from the first frame after the stroke, not seconds later.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const undoEnabled = undo() !== null && !undo().disabled;
  window.__veltoProbe.mark("drawn", { undoEnabled });
  await until(() => strokes().length === 0, "the stroke undone");
  window.__veltoProbe.mark("undone");
  await until(() => strokes().length === 1, "the stroke redone");
  const drawn = strokes()[0].bbox;
  window.__veltoProbe.mark("redone");
  const interior = await until(() => document.querySelector(".vel-selection-interior"), "the lasso's selection");
  const before = onScreen(interior.getBoundingClientRect());
  window.__veltoProbe.mark("selected", centreOf(interior));
  await until(() => strokes()[0].bbox.minX !== drawn.minX, "the stroke moved");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const after = onScreen(document.querySelector(".vel-selection-interior").getBoundingClientRect());
  const moved = strokes()[0].bbox;
  return { undoEnabled, before, after, drawn, moved };
)JS");
}

Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Steps that later input depends on are asserted and end the test at once; findings that leave the
// sequence intact are only expected.
TEST(HostCanvasKeys, UndoRedoKeysAndALassoMoveFromTheMainScreen) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  const nlohmann::json visit = {{"width", 1000}, {"height", 700}, {"ready", ready_script()}, {"then", then_script()}};
  // The address is filled in by the page itself, so the visit goes to whatever page the host
  // opened.
  test::StartedHost host =
      test::start_host(home, "return { probeVisit: Object.assign(" + visit.dump() + ", { url: location.href }) };");
  const std::string ready_path = host.out.string() + ".visit-ready";
  // On a timeout the host is still finished, so that its result and stderr can go into the failure
  // message.
  if (!test::wait_for_file(ready_path, 90s)) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the page did not get ready: " << failed.result.dump() << failed.stderr_text;
  }
  // With exceptions turned off, malformed text gives a discarded value, which fails the object
  // check instead of throwing.
  const nlohmann::json ready = nlohmann::json::parse(test::read_text(ready_path), nullptr, false);
  ASSERT_TRUE(ready.is_object() && ready["canvas"].is_object()) << ready.dump();

  test::PageInput input(host);
  const auto [cx, cy] = at(ready["canvas"]);
  std::vector<Point> zigzag;
  // Seventeen points, 12 px apart, swing between `cy` and `cy + 24`; the last is at `cx + 192`,
  // `cy`.
  for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + (i % 2) * 24);
  ASSERT_TRUE(input.hover(zigzag.front()));
  ASSERT_TRUE(input.drag(zigzag));
  const std::optional<nlohmann::json> drawn = test::page_mark(host, "drawn");
  ASSERT_TRUE(drawn) << "the stroke was not drawn";
  EXPECT_EQ((*drawn)["undoEnabled"], true) << "the top bar's undo was not enabled once the stroke was";

  // The undo must be seen before the redo is sent, or the page could miss the moment with no
  // strokes and wait for it in vain.
  ASSERT_TRUE(input.chord({"Control_L"}, "z"));
  ASSERT_TRUE(test::page_mark(host, "undone")) << "Ctrl+Z did not take the stroke away";
  ASSERT_TRUE(input.chord({"Control_L", "Shift_L"}, "z"));
  ASSERT_TRUE(test::page_mark(host, "redone")) << "Ctrl+Shift+Z did not bring the stroke back";

  ASSERT_TRUE(input.click(at(ready["lasso"])));
  // The loop clears the zigzag's points by 30 px on each side: `cx - 30` to `cx + 222` across and
  // `cy - 30` to `cy + 54` down. Its path ends 4 px below where it began.
  const int left = cx - 30;
  const int right = cx + 16 * 12 + 30;
  const int top = cy - 30;
  const int bottom = cy + 54;
  ASSERT_TRUE(input.hover({left, top}));
  ASSERT_TRUE(input.drag({{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top + 4}}));
  const std::optional<nlohmann::json> selected = test::page_mark(host, "selected");
  ASSERT_TRUE(selected && selected->is_object()) << "the lasso selected nothing";
  const auto [sx, sy] = at(*selected);
  std::vector<Point> drag;
  // Starts at the centre of the selection box and ends 60 px right and 40 px down.
  for (int i = 0; i <= 10; i++) drag.emplace_back(sx + i * 6, sy + i * 4);
  ASSERT_TRUE(input.hover(drag.front()));
  ASSERT_TRUE(input.drag(drag));

  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();
  SCOPED_TRACE(then.dump());
  // The box moved as far as its stroke did (world and screen agree at zoom 1).
  const double stroke_dx = then["moved"]["minX"].get<double>() - then["drawn"]["minX"].get<double>();
  const double stroke_dy = then["moved"]["minY"].get<double>() - then["drawn"]["minY"].get<double>();
  // The drag runs 60 px across, so more than half of it must reach the stroke.
  EXPECT_GT(stroke_dx, 30);
  // The box is held against the stroke's own shift, not the 60 and 40 px of the drag, so the two
  // must agree however much of the drag took effect.
  EXPECT_NEAR(then["after"]["x"].get<double>() - then["before"]["x"].get<double>(), stroke_dx, 1.5);
  EXPECT_NEAR(then["after"]["y"].get<double>() - then["before"]["y"].get<double>(), stroke_dy, 1.5);
  // An unchanged width shows that the drag moved the selection and did not stretch it sideways.
  EXPECT_NEAR(then["after"]["width"].get<double>(), then["before"]["width"].get<double>(), 1.0);
}

}  // namespace
}  // namespace velto
