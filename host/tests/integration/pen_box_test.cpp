// The pen box in the host's own web view under Xvfb, on the pen-box test page
// (a board canvas with PenToolbar over it): XTest picks the highlighter slot,
// opens the arcs, turns the wheel over the size arc and draws; the stroke row
// carries that brush, a saved tool set queues its op, the utility menu
// switches to the capsule, and a second launch finds all of it again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_runner.h"
#include "support/test_pages.h"
#include "support/x_input.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The page's start-up, then where the controls sit on the screen.
constexpr const char* kReady = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  while (!document.querySelector(".rpw-root[data-orientation], [data-vel-pen-ui='capsule']"))
    await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve) => setTimeout(resolve, 300));
  const api = window.__testApi;
  const screen = (p) => (p ? { x: screenX + p.x, y: screenY + p.y } : null);
  const t = api.tools();
  return {
    style: t.penBoxStyle,
    capsule: !!document.querySelector("[data-vel-pen-ui='capsule']"),
    activeWheelSlotIndex: t.activeWheelSlotIndex,
    brush: t.activeBrushPreset,
    highlighter: screen(api.centreOf(".rpw-root [data-wheel-slot='3']")),
    orb: screen(api.centreOf(".rpw-orb")),
    // The size arc (radius 184) inside its slider range 14..68.
    sizeArc: document.querySelector(".rpw-root") ? screen(api.wheelPoint(184, 41)) : null,
    canvas: { x: screenX + 120, y: screenY + 200 },
  };
)JS";

// Waits for the stroke, saves a tool set, switches to the capsule through the
// utility menu and reads the rows back after a flush.
constexpr const char* kThen = R"JS(
  const api = window.__testApi;
  const started = Date.now();
  while (api.strokes().length === 0 && Date.now() - started < 30000)
    await new Promise((resolve) => setTimeout(resolve, 20));
  const saved = api.call("saveCurrentAsToolSet", "宿主笔袋");
  document.querySelector("[aria-label='更多工具与笔盒设置']").click();
  await new Promise((resolve) => setTimeout(resolve, 50));
  [...document.querySelectorAll(".rpw-utility button")].find((b) => b.textContent === "切换胶囊笔条").click();
  while (!document.querySelector("[data-vel-pen-ui='capsule']"))
    await new Promise((resolve) => setTimeout(resolve, 20));
  const { strokes, ops } = await api.rows();
  return { stored: api.strokes(), tools: api.tools(), strokes, ops, savedId: saved && saved.id };
)JS";

constexpr const char* kIdle = "return true;";

nlohmann::json visit(const test::TestPages& pages, const char* then) {
  return {{"url", pages.url("pen-box.html")}, {"width", 1000}, {"height", 700}, {"ready", kReady}, {"then", then}};
}

nlohmann::json wait_ready(const test::StartedHost& host) {
  const std::string path = host.out.string() + ".visit-ready";
  if (!test::wait_for_file(path, 60s)) return nullptr;
  return nlohmann::json::parse(test::read_text(path), nullptr, false);
}

std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

TEST(HostPenBox, TheWheelPicksABrushThatDrawsAndEverythingIsBackAfterARestart) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  const auto& display = test::shared_display();

  // ---- first launch
  test::StartedHost first = test::start_host(home, "return { probeVisit: " + visit(pages, kThen).dump() + " };");
  const nlohmann::json ready = wait_ready(first);
  ASSERT_TRUE(ready.is_object()) << test::read_text(first.child.stderr_path);
  ASSERT_EQ(ready["style"], "wheel") << ready.dump();
  ASSERT_TRUE(ready["highlighter"].is_object() && ready["sizeArc"].is_object()) << ready.dump();

  ASSERT_TRUE(test::fake_drag(display, {at(ready["highlighter"])}));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(test::fake_drag(display, {at(ready["orb"])}));
  // The arcs grow in over 0.22 s.
  std::this_thread::sleep_for(600ms);
  // Upward notches make the highlighter wider.
  ASSERT_TRUE(test::fake_scroll(display, at(ready["sizeArc"]), -5));
  std::this_thread::sleep_for(600ms);
  const auto [cx, cy] = at(ready["canvas"]);
  std::vector<std::pair<int, int>> wave;
  for (int i = 0; i < 25; i++)
    wave.emplace_back(cx + i * 12, cy + static_cast<int>(std::lround(std::sin(i / 3.0) * 30)));
  ASSERT_TRUE(test::fake_drag(display, wave));

  test::PageRun run = test::finish_host(first, 60s);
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
  EXPECT_EQ(then["tools"]["activeBrushPreset"]["size"], size);
  ASSERT_EQ(then["strokes"].size(), 1u);
  EXPECT_EQ(then["strokes"][0]["brush"]["kind"], "highlighter");
  EXPECT_EQ(then["strokes"][0]["brush"]["size"], size);

  const std::string set_id = then["savedId"].get<std::string>();
  bool queued = false;
  for (const auto& op : then["ops"]) {
    if (op["collection"] == "toolPresets" && op["entityId"] == set_id) queued = true;
  }
  EXPECT_TRUE(queued) << "no toolPresets:" << set_id << " op in " << then["ops"].dump();
  EXPECT_EQ(then["tools"]["penBoxStyle"], "capsule");

  // ---- second launch: the capsule, the slot and the brush are back
  test::StartedHost second = test::start_host(home, "return { probeVisit: " + visit(pages, kIdle).dump() + " };");
  const nlohmann::json again = wait_ready(second);
  ASSERT_TRUE(again.is_object()) << test::read_text(second.child.stderr_path);
  test::PageRun rerun = test::finish_host(second, 60s);
  ASSERT_EQ(rerun.exit_code, 0) << rerun.stderr_text;
  EXPECT_EQ(again["style"], "capsule") << again.dump();
  EXPECT_TRUE(again["capsule"].get<bool>()) << again.dump();
  EXPECT_EQ(again["activeWheelSlotIndex"], 3) << again.dump();
  EXPECT_EQ(again["brush"]["kind"], "highlighter") << again.dump();
  EXPECT_EQ(again["brush"]["size"], size) << again.dump();
}

}  // namespace
}  // namespace velto
