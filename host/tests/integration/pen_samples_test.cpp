// Every sample of a fast drag reaches the stroke: a new workspace from the
// library, 240 XTest moves 4 px apart sent without waiting between them, and
// the stored stroke holding a point at each of the 240 places. And the stroke
// under the pen costs the window only the few pixels around the pen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/x_damage.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

std::string ready_script() {
  return test::app_store_prelude() + R"JS(
    const made = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "新建工作区");
    if (!made) throw new Error("no 新建工作区 button on the library");
    made.click();
    const canvas = await until(() => store().activeTabId && document.querySelector(".vel-workspace-stage .vel-live-canvas"), "the new board");
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const box = canvas.getBoundingClientRect();
    return { left: screenX + box.left, top: screenY + box.top };
  )JS";
}

std::string then_script() {
  return test::app_store_prelude() + R"JS(
    const target = "board:" + store().activeTabId;
    await until(() => (store().strokesByTarget[target] ?? []).length > 0, "the stroke", 4800);
    return { points: store().strokesByTarget[target][0].points.map((p) => [p.x, p.y]) };
  )JS";
}

TEST(HostPenSamples, AFastDragOf240MovesKeepsASampleAtEachOfThem) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_app_visit(home, ready_script(), then_script(), 1000, 700);
  const nlohmann::json ready = test::visit_ready(host);
  ASSERT_TRUE(ready.is_object() && ready["left"].is_number()) << ready.dump();
  const int left = static_cast<int>(std::lround(ready["left"].get<double>()));
  const int top = static_cast<int>(std::lround(ready["top"].get<double>()));

  // Four rows of 60 moves 4 px apart, each row 4 px below the last.
  const test::PageInput::Point start{left + 200, top + 200};
  std::vector<test::PageInput::Point> moves;
  for (int row = 0; row < 4; row++) {
    for (int i = 1; i <= 60; i++) {
      const int step = row % 2 == 0 ? i : 61 - i;
      moves.emplace_back(start.first + step * 4, start.second + row * 4 + (i == 60 ? 4 : 0));
    }
  }
  ASSERT_EQ(moves.size(), 240u);
  test::PageInput input(host);
  ASSERT_TRUE(input.press(start));
  // 500 a second: faster than a pen reports.
  ASSERT_TRUE(input.sweep(moves, 2ms));
  ASSERT_TRUE(input.release());

  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& points = run.result["probeVisit"]["then"]["points"];
  ASSERT_TRUE(points.is_array() && !points.empty()) << run.result.dump();
  // The board opens at 100 %: stored points sit where the pointer went, from the press on.
  const double x0 = points[0][0].get<double>(), y0 = points[0][1].get<double>();
  int missing = 0;
  std::string first_missing;
  for (const auto& [x, y] : moves) {
    bool found = false;
    for (const auto& p : points) {
      if (std::abs(p[0].get<double>() - x0 - (x - start.first)) < 0.5 &&
          std::abs(p[1].get<double>() - y0 - (y - start.second)) < 0.5) {
        found = true;
        break;
      }
    }
    if (!found && missing++ == 0)
      first_missing = std::to_string(x - start.first) + "," + std::to_string(y - start.second);
  }
  EXPECT_EQ(missing, 0) << "of 240 moves; the first missing at " << first_missing << " from the press; "
                        << points.size() << " points stored";
}

// Painted without compositing, as on a software GL renderer, the web view
// repaints what its page marks as changed: one move a frame along a 480 px
// line, and no rectangle repainted across the line reaches back along it.
TEST(HostPenSamples, ALiveStrokeRepaintsTheWindowOnlyAroundThePen) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_app_visit(home, ready_script(), then_script(), 1000, 700,
                                                 {.env = {{"VELTO_WEB_RENDERING", "plain"}}});
  const nlohmann::json ready = test::visit_ready(host);
  ASSERT_TRUE(ready.is_object() && ready["left"].is_number()) << ready.dump();
  const int left = static_cast<int>(std::lround(ready["left"].get<double>()));
  const int top = static_cast<int>(std::lround(ready["top"].get<double>()));

  constexpr int kStep = 4;
  constexpr int kSteps = 120;
  constexpr int kLength = kStep * kSteps;
  constexpr int kWatchFrom = 30;
  const test::PageInput::Point start{left + 100, top + 200};
  test::PageInput input(host);
  ASSERT_TRUE(input.press(start));
  std::unique_ptr<test::ScreenDamage> damage;
  for (int i = 1; i <= kSteps; i++) {
    // The press's own repaints (one of the whole canvas among them) are over
    // by then; from here on only the stroke grows.
    if (i == kWatchFrom) damage = test::ScreenDamage::watch(test::shared_display());
    // Each move waits for a frame painted after it: the same small change per frame however slow the machine.
    ASSERT_TRUE(input.hover({start.first + i * kStep, start.second})) << "move " << i;
  }
  ASSERT_TRUE(damage) << "no DAMAGE extension on the X server";
  // Up to the last move: the release hands the stroke to the tiles, which repaint it whole.
  const std::vector<test::ScreenDamage::Rect> rects = damage->take();
  ASSERT_TRUE(input.release());
  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(run.result["probeVisit"]["then"]["points"].is_array()) << run.result.dump();

  int across = 0, widest = 0;
  for (const test::ScreenDamage::Rect& r : rects) {
    if (r.y > start.second || r.y + r.height <= start.second) continue;
    if (r.x >= start.first + kLength || r.x + r.width <= start.first) continue;
    across++;
    widest = std::max(widest, r.width);
  }
  EXPECT_GT(across, kSteps / 2) << "the line was not repainted as it grew";
  // Around the pen: the last samples' change and the nib, far less than the line.
  EXPECT_LT(widest, kLength / 4) << across << " rectangles across the line, the widest " << widest << " px";
}

}  // namespace
}  // namespace velto
