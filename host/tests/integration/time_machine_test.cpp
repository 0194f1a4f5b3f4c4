// The time machine as a user takes it in the real window under Xvfb, every
// step by XTest from the library: a new workspace, two strokes, "时光机", a
// named milestone saved with "保存命名快照", one stroke undone, the milestone
// picked, "对比差异" (the lost stroke painted red), and "恢复整个工作区到此版本":
// both strokes stored again and a "安全保底" row listed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

// XTest types only what the keyboard map holds, so the milestone's name is ASCII here.
const char* const kMilestone = "Milestone 1";

std::string in_page(const std::string& body) {
  return test::app_store_prelude() + test::page_input_helpers() + R"JS(
    const NAME = )JS" +
         nlohmann::json(kMilestone).dump() + R"JS(;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    const drawer = () => document.querySelector("[role=dialog][aria-label='版本时光机']");
    const banner = () => document.querySelector("[role=region][aria-label='时光机预览']");
    const inDrawer = (text) => until(() => [...(drawer()?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text && visible(b)), text);
    const inBanner = (text) => until(() => [...(banner()?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text && visible(b)), text);
  )JS" + body;
}

const char* const kRoad = R"JS(
  mark("new", centreOf(await byText("新建工作区")));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace");
  const strokes = () => Object.values(store().strokesByTarget).flat();
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.2, y: screenY + canvas.top + canvas.height * 0.35 });
  await until(() => strokes().length === 2, "two strokes");
  mark("open", centreOf(await byText("时光机")));
  const field = await until(() => drawer()?.querySelector("input[aria-label='里程碑名称']"), "the drawer's name field");
  await settled();
  mark("field", centreOf(field));
  await until(() => field.value === NAME, "the typed name");
  mark("save", centreOf(await inDrawer("保存命名快照")));
  const card = await until(() => [...(drawer()?.querySelectorAll(".tm-card") ?? [])].find((c) => c.textContent.includes(NAME)), "the milestone");
  mark("undo", centreOf(await until(() => document.querySelector("[aria-label='撤销 (Ctrl+Z)']:not([disabled])"), "undo")));
  await until(() => strokes().length === 1, "one stroke left");
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  mark("pick", centreOf(card.querySelector(".tm-row-main")));
  mark("diff", centreOf(await inBanner("对比差异")));
  await until(() => store().timeMachinePreview?.showDiff, "the difference shown");
  let red = 0;
  await until(() => (red = inkPixels(document.querySelector(".study-workspace"), "#DC2626")) > 40, "the lost stroke in red");
  mark("restore", centreOf(await inBanner("恢复整个工作区到此版本")));
  await until(() => drawer()?.textContent.includes("已恢复整个工作区 · 恢复前已自动保底"), "the restore's outcome");
  await until(() => strokes().length === 2, "both strokes shown again");
  const rows = await readAll("strokes");
  const safety = await until(() => drawer()?.querySelector("[data-snapshot-kind='safety']"), "the safety row");
  const snapshots = await readAll("workspaceSnapshots");
  return {
    red,
    rows: rows.length,
    safetyText: safety.textContent,
    kinds: snapshots.map((s) => s.kind).sort(),
    label: snapshots.find((s) => s.kind === "manual")?.label ?? null,
  };
)JS";

Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

nlohmann::json next(test::StartedHost& host, const std::string& name) {
  std::optional<nlohmann::json> found = test::page_mark(host, name, 120s);
  if (found) return *found;
  test::PageRun failed = test::finish_host(host, 10s);
  ADD_FAILURE() << "the page never reached \"" << name << "\": " << failed.result.dump() << failed.stderr_text;
  return nullptr;
}

TEST(HostTimeMachine, AMilestoneShowsTheLostStrokeInRedAndRestoresItWithASafetyCopy) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_host(home, in_page(kRoad));
  test::PageInput input(host);
  nlohmann::json at_mark;
  auto when = [&](const std::string& name) {
    at_mark = next(host, name);
    return !at_mark.is_null();
  };

  ASSERT_TRUE(when("new"));
  ASSERT_TRUE(input.hover(at(at_mark)));
  ASSERT_TRUE(input.click(at(at_mark)));
  ASSERT_TRUE(when("canvas"));
  const auto [cx, cy] = at(at_mark);
  for (const int dy : {0, 90}) {
    std::vector<Point> zigzag;
    for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + dy + (i % 2) * 20);
    ASSERT_TRUE(input.hover(zigzag.front()));
    ASSERT_TRUE(input.drag(zigzag));
  }
  for (const char* step : {"open", "field"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  ASSERT_TRUE(input.type(kMilestone));
  for (const char* step : {"save", "undo", "pick", "diff", "restore"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }

  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  SCOPED_TRACE(result.dump());
  EXPECT_GT(result["red"].get<int>(), 40);
  EXPECT_EQ(result["rows"], 2);
  EXPECT_NE(result["safetyText"].get<std::string>().find("安全保底"), std::string::npos);
  EXPECT_EQ(result["kinds"], nlohmann::json::array({"manual", "safety"}));
  EXPECT_EQ(result["label"], kMilestone);
}

}  // namespace
}  // namespace velto
