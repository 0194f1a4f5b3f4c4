// Every sample of a fast drag reaches the stroke: a new workspace from the
// library, 240 XTest moves 4 px apart sent without waiting between them, and
// the stored stroke holding a point at each of the 240 places.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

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

}  // namespace
}  // namespace velto
