// The pen box on the main screen of the real host under Xvfb: a new workspace
// from the library shows the wheel over its canvas; XTest picks the
// highlighter slot, opens the arcs, turns the wheel over the size arc and
// draws. The stroke row carries that brush, a saved tool set queues its op,
// the utility menu switches to the capsule, and a second launch finds all of
// it again.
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

// The app's own page: the library, then the open workspace's pen box.
std::string app_page(const std::string& body) {
  return test::app_store_prelude() + R"JS(
    const visible = (el) => el.getClientRects().length > 0;
    const byText = (text) =>
      until(() => [...document.querySelectorAll("button")].find((el) => el.textContent.trim() === text && visible(el)), text);
    const centreOf = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: screenX + r.left + r.width / 2, y: screenY + r.top + r.height / 2 };
    };
    const tools = () => {
      const s = store();
      return { style: s.penBoxStyle, activeWheelSlotIndex: s.activeWheelSlotIndex, brush: s.activeBrushPreset };
    };
    const target = () => "board:" + store().activeTabId;
    // Once every transition and entrance that ends has ended, and a frame is painted.
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    };
)JS" + body;
}

// First launch: a new workspace, and where the wheel's controls sit on the screen.
std::string create_workspace_script() {
  return app_page(R"JS(
  (await byText("新建工作区")).click();
  await until(() => store().activeTabId && document.querySelector(".vel-live-canvas"), "the new workspace");
  await until(() => document.querySelector(".rpw-root[data-orientation] [data-wheel-slot='3']"), "the wheel");
  await settled();
  const orb = document.querySelector(".rpw-orb");
  // Left of the middle of the canvas, clear of the wheel in its corner.
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  return {
    ...tools(),
    highlighter: centreOf(document.querySelector(".rpw-root [data-wheel-slot='3']")),
    orb: centreOf(orb),
    canvas: { x: screenX + canvas.left + canvas.width * 0.2, y: screenY + canvas.top + canvas.height * 0.4 },
  };
)JS");
}

// After the drag: the stroke, a saved tool set, the capsule from the utility
// menu, and the rows as stored.
std::string after_drag_script() {
  return app_page(R"JS(
  const ws = store().activeTabId;
  // The test turns the wheel once the arcs it opened have grown in.
  const knob = await until(() => document.querySelector(".rpw-arc[data-hub-zone='size'] .rpw-arc-knob"), "the size arc");
  await settled();
  window.__veltoProbe.mark("arcs", centreOf(knob));
  await until(() => (store().strokesByTarget[target()] ?? []).length > 0, "the stroke");
  const saved = store().saveCurrentAsToolSet("宿主笔袋");
  document.querySelector("[aria-label='更多工具与笔盒设置']").click();
  (await until(() => [...document.querySelectorAll(".rpw-utility button")].find((b) => b.textContent === "切换胶囊笔条"), "the menu item")).click();
  await until(() => document.querySelector("[data-vel-pen-ui='capsule']"), "the capsule");
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  const strokes = (await readAll("strokes")).filter((s) => s.targetId === target());
  const ops = await readAll("syncOpsV2");
  return { ws, stored: store().strokesByTarget[target()], tools: tools(), strokes, ops, savedId: saved && saved.id };
)JS");
}

// Second launch: back into the workspace from its card, unless the start reopened it.
std::string second_launch_script() {
  return app_page(R"JS(
  await new Promise((resolve) => setTimeout(resolve, 500));
  if (!document.querySelector(".vel-workspace-stage")) {
    const card = await until(() => document.querySelector("[aria-label^='打开 ']"), "the workspace card");
    card.click();
  }
  await until(() => document.querySelector(".rpw-root[data-orientation], [data-vel-pen-ui='capsule']"), "the pen box");
  return { ...tools(), capsule: !!document.querySelector("[data-vel-pen-ui='capsule']") };
)JS");
}

std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

TEST(HostPenBox, TheWheelPicksABrushThatDrawsAndEverythingIsBackAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;

  // ---- first launch: the page reports the wheel, XTest works it, then the
  // page checks what was stored. Two visits of the app's own page carry the
  // two halves, as the probe runs one script before and one after the input.
  const nlohmann::json first_visit = {
      {"width", 1000}, {"height", 700}, {"ready", create_workspace_script()}, {"then", after_drag_script()}};
  test::StartedHost first = test::start_host(
      home, "return { probeVisit: Object.assign(" + first_visit.dump() + ", { url: location.href }) };");
  const std::string ready_path = first.out.string() + ".visit-ready";
  if (!test::wait_for_file(ready_path, 90s)) {
    test::PageRun failed = test::finish_host(first, 10s);
    FAIL() << "the page did not get ready: " << failed.result.dump() << failed.stderr_text;
  }
  const nlohmann::json ready = nlohmann::json::parse(test::read_text(ready_path), nullptr, false);
  ASSERT_TRUE(ready.is_object() && ready["highlighter"].is_object()) << ready.dump();
  ASSERT_EQ(ready["style"], "wheel") << ready.dump();

  test::PageInput input(first);
  ASSERT_TRUE(input.hover(at(ready["highlighter"])));
  ASSERT_TRUE(input.click(at(ready["highlighter"])));
  ASSERT_TRUE(input.click(at(ready["orb"])));
  // The size arc is drawn only while the arcs are open: the page says where.
  const std::optional<nlohmann::json> size_arc = test::page_mark(first, "arcs");
  ASSERT_TRUE(size_arc && size_arc->is_object()) << "the arcs did not open";
  // Upward notches make the highlighter wider.
  ASSERT_TRUE(input.scroll(at(*size_arc), -5));
  const auto [cx, cy] = at(ready["canvas"]);
  std::vector<std::pair<int, int>> wave;
  for (int i = 0; i < 25; i++)
    wave.emplace_back(cx + i * 12, cy + static_cast<int>(std::lround(std::sin(i / 3.0) * 30)));
  ASSERT_TRUE(input.hover(wave.front()));
  ASSERT_TRUE(input.drag(wave));

  test::PageRun run = test::finish_host(first, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();
  SCOPED_TRACE(then.dump());
  ASSERT_EQ(then["stored"].size(), 1u);
  const nlohmann::json& brush = then["stored"][0]["brush"];
  EXPECT_EQ(brush["kind"], "highlighter");
  const double size = brush["size"].get<double>();
  EXPECT_GT(size, 18) << "the wheel over the size arc did not widen the highlighter";
  EXPECT_LE(size, 48);
  EXPECT_EQ(then["tools"]["brush"]["size"], size);
  ASSERT_EQ(then["strokes"].size(), 1u);
  EXPECT_EQ(then["strokes"][0]["brush"]["kind"], "highlighter");
  EXPECT_EQ(then["strokes"][0]["brush"]["size"], size);

  const std::string set_id = then["savedId"].get<std::string>();
  bool queued = false;
  for (const auto& op : then["ops"]) {
    if (op["collection"] == "toolPresets" && op["entityId"] == set_id) queued = true;
  }
  EXPECT_TRUE(queued) << "no toolPresets:" << set_id << " op in " << then["ops"].dump();
  EXPECT_EQ(then["tools"]["style"], "capsule");

  // ---- second launch: the capsule, the slot and the brush are back
  test::PageRun again = test::run_in_page(home, second_launch_script(), 90s);
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  ASSERT_FALSE(again.result.contains("probeError")) << again.result.dump();
  EXPECT_EQ(again.result["style"], "capsule") << again.result.dump();
  EXPECT_TRUE(again.result["capsule"].get<bool>()) << again.result.dump();
  EXPECT_EQ(again.result["activeWheelSlotIndex"], 3) << again.result.dump();
  EXPECT_EQ(again.result["brush"]["kind"], "highlighter") << again.result.dump();
  EXPECT_EQ(again.result["brush"]["size"], size) << again.result.dump();
}

}  // namespace
}  // namespace velto
