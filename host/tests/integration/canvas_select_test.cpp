// Selecting, turning and erasing on an InfiniteCanvas in the host's own web
// view under Xvfb: three strokes, a lasso round two of them, the rotate
// handle turned 88° (it snaps to 90°), the eraser through the third, one
// Ctrl+Z, and a second start of the host reading the surface back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/test_pages.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Path = std::vector<std::pair<int, int>>;

constexpr const char* kReady = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  const box = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  return {
    loaded: window.__testResult.loaded,
    left: screenX + box.left,
    top: screenY + box.top,
    strokes: window.__testApi.strokes().map((s) => ({ id: s.id, bbox: s.bbox })),
  };
)JS";

// Follows the test's input step by step: each step waits for what the last
// input made and marks when the page is ready for the next.
constexpr const char* kChoreography = R"JS(
  const api = window.__testApi;
  const until = async (what, test) => {
    const started = Date.now();
    while (!test()) {
      if (Date.now() - started > 120000) throw new Error("timed out waiting for " + what);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  const brief = () => api.strokes().map((s) => ({ id: s.id, bbox: s.bbox }));
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Tells the test the next tool is on the canvas.
  const take = async (tool, step) => {
    api.setTool(tool);
    await painted();
    window.__veltoProbe.mark(step);
  };
  await until("three strokes", () => api.strokes().length === 3);
  const drawn = brief();
  await take("select-lasso", "lasso");
  await until("a selection of two", () => api.selection().length === 2);
  const selected = [...api.selection()];
  await painted();
  window.__veltoProbe.mark("selected");
  const turnedOnce = () => {
    const first = api.strokes().find((s) => s.id === drawn[0].id);
    return first && first.bbox.maxY - first.bbox.minY > 100;
  };
  await until("the turn", turnedOnce);
  const turned = brief();
  await take("eraser", "eraser");
  await until("the cut", () => api.strokes().length === 4);
  const erased = brief();
  window.__veltoProbe.mark("erased");
  await until("the undo", () => api.strokes().length === 3);
  const restored = brief();
  await api.flush();
  return { drawn, selected, turned, erased, restored };
)JS";

constexpr const char* kNothing = "return {};";

Path line(int left, int top, int x0, int x1, int y) {
  Path path;
  for (int i = 0; i <= 14; i++) path.emplace_back(left + x0 + (x1 - x0) * i / 14, top + y);
  return path;
}

const nlohmann::json* find_stroke(const nlohmann::json& list, const nlohmann::json& id) {
  for (const auto& s : list) {
    if (s["id"] == id) return &s;
  }
  return nullptr;
}

TEST(HostCanvasSelect, LassoTurnEraseAndUndoAreStoredAsShown) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  const nlohmann::json visit = {{"url", pages.url("canvas-draw.html")},
                                {"width", 800},
                                {"height", 500},
                                {"ready", kReady},
                                {"then", kChoreography}};
  test::StartedHost host = test::start_host(home, "return { probeVisit: " + visit.dump() + " };");
  const std::string ready_path = host.out.string() + ".visit-ready";
  ASSERT_TRUE(test::wait_for_file(ready_path, 60s)) << test::read_text(host.child.stderr_path);
  const nlohmann::json ready = nlohmann::json::parse(test::read_text(ready_path), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << test::read_text(ready_path);
  ASSERT_EQ(ready["loaded"], 0) << ready.dump();
  const int left = static_cast<int>(std::lround(ready["left"].get<double>()));
  const int top = static_cast<int>(std::lround(ready["top"].get<double>()));
  test::PageInput input(host);
  const auto step = [&host](const char* name) { return test::page_mark(host, name).has_value(); };

  // Two strokes on the left, one on the right where the others' toolbar never lies.
  ASSERT_TRUE(input.drag(line(left, top, 60, 200, 100)));
  ASSERT_TRUE(input.drag(line(left, top, 60, 200, 160)));
  ASSERT_TRUE(input.drag(line(left, top, 380, 560, 300)));
  ASSERT_TRUE(step("lasso")) << "the page did not take up the lasso";

  // The lasso round the two on the left.
  Path lasso = {{40, 70}, {230, 70}, {230, 200}, {40, 200}, {40, 76}};
  for (auto& p : lasso) p = {left + p.first, top + p.second};
  ASSERT_TRUE(input.drag(lasso));
  ASSERT_TRUE(step("selected")) << "the lasso selected nothing";

  // The rotate handle sits 24 px above the box (the strokes' bounds, 97.6 to 162.4), about
  // its centre (130, 130); it is turned 88° clockwise.
  const double cx = 130, cy = 130, r = 130 - 73.6;
  Path arc;
  for (int i = 0; i <= 16; i++) {
    const double a = -M_PI / 2 + (88.0 * M_PI / 180.0) * i / 16;
    arc.emplace_back(left + static_cast<int>(std::lround(cx + r * std::cos(a))),
                     top + static_cast<int>(std::lround(cy + r * std::sin(a))));
  }
  ASSERT_TRUE(input.drag(arc));
  ASSERT_TRUE(step("eraser")) << "the turn did not come through";

  // The eraser down through the stroke on the right, then one undo.
  Path cut;
  for (int y = 270; y <= 330; y += 6) cut.emplace_back(left + 500, top + y);
  ASSERT_TRUE(input.drag(cut));
  ASSERT_TRUE(step("erased")) << "the eraser cut nothing";
  ASSERT_TRUE(input.chord({"Control_L"}, "z"));

  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object() && then.contains("restored")) << run.result.dump();
  const nlohmann::json& drawn = then["drawn"];
  ASSERT_EQ(drawn.size(), 3u);
  std::vector<std::string> selected = then["selected"];
  std::sort(selected.begin(), selected.end());
  std::vector<std::string> wanted = {drawn[0]["id"], drawn[1]["id"]};
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(selected, wanted);

  // Turned by exactly 90°: the horizontal lines stand upright, no wider than their pen.
  for (int i = 0; i < 2; i++) {
    const nlohmann::json* s = find_stroke(then["turned"], drawn[i]["id"]);
    ASSERT_NE(s, nullptr);
    const auto& b = (*s)["bbox"];
    const auto& before = drawn[i]["bbox"];
    EXPECT_NEAR(b["maxX"].get<double>() - b["minX"].get<double>(),
                before["maxY"].get<double>() - before["minY"].get<double>(), 0.01)
        << s->dump();
    EXPECT_NEAR(b["maxY"].get<double>() - b["minY"].get<double>(),
                before["maxX"].get<double>() - before["minX"].get<double>(), 0.01)
        << s->dump();
  }
  EXPECT_EQ(*find_stroke(then["turned"], drawn[2]["id"]), drawn[2]);
  EXPECT_EQ(find_stroke(then["erased"], drawn[2]["id"]), nullptr) << then["erased"].dump();
  EXPECT_EQ(*find_stroke(then["restored"], drawn[2]["id"]), drawn[2]);

  // A second start reads the surface back from the database as it was shown.
  const nlohmann::json reload = {
      {"url", pages.url("canvas-draw.html")}, {"width", 800}, {"height", 500}, {"ready", kReady}, {"then", kNothing}};
  test::PageRun again = test::run_in_page(home, "return { probeVisit: " + reload.dump() + " };", 90s);
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  const nlohmann::json& back = again.result["probeVisit"]["ready"];
  ASSERT_EQ(back["loaded"], 3) << again.result.dump();
  for (const auto& s : then["restored"]) {
    const nlohmann::json* read = find_stroke(back["strokes"], s["id"]);
    ASSERT_NE(read, nullptr) << s.dump();
    for (const char* k : {"minX", "minY", "maxX", "maxY"})
      EXPECT_NEAR((*read)["bbox"][k].get<double>(), s["bbox"][k].get<double>(), 0.05) << k;
  }
}

}  // namespace
}  // namespace velto
