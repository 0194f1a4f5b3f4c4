// What synthetic pointer input on the X server reaches the real host's page:
// a press, a drag and a release through XTest, recorded by the page.
#include <gtest/gtest.h>

#include <cmath>

#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRecordPointers = R"JS(
  const host = window.__VELTO_HOST__;
  const seen = [];
  const hovered = new Set();
  const record = (event) => {
    // The first hover of each pointer type, so a test presses only once the page knows the pointer.
    if (event.type === "pointermove" && !hovered.has(event.pointerType)) {
      hovered.add(event.pointerType);
      void host.invoke("probe_mark", { name: "hovered-" + event.pointerType });
    }
    seen.push({
    type: event.type,
    pointerType: event.pointerType,
    pressure: event.pressure,
    tiltX: event.tiltX,
    tiltY: event.tiltY,
    buttons: event.buttons,
    x: event.clientX,
    y: event.clientY,
    coalesced: typeof event.getCoalescedEvents === "function" ? event.getCoalescedEvents().length : -1,
    });
  };
  // On the document, behind the page's own window listeners.
  for (const type of ["pointerdown", "pointermove", "pointerup"]) document.addEventListener(type, record, true);
  // The main screen swaps its start-up overlay for the library once that is read, and WebKit
  // answers a change under a resting pointer with a mouse move of its own: start after it.
  while (!document.querySelector(".lib-screen")) await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve) => setTimeout(resolve, 100));
  await host.invoke("probe_mark", { name: "ready" });
  const started = Date.now();
  while (!seen.some((e) => e.type === "pointerup") && Date.now() - started < 120000)
    await new Promise((resolve) => setTimeout(resolve, 20));
  return { seen, screenX: window.screenX, screenY: window.screenY };
)JS";

TEST(HostPointerInput, SyntheticDragReachesThePageAsAMouseWithCoalescedEvents) {
  test::HostHome home;
  test::HostOptions options;
  test::StartedHost host = test::start_host(home, kRecordPointers, options);
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".ready", 60s)) << test::read_text(host.child.stderr_path);
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i <= 10; i++) path.emplace_back(300 + i * 10, 300 + i * 5);
  test::PageInput input(host);
  ASSERT_TRUE(input.hover(path.front()));
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".hovered-mouse", 60s));
  ASSERT_TRUE(input.drag(path));
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& seen = run.result["seen"];
  ASSERT_TRUE(seen.is_array()) << run.result.dump();
  int downs = 0, drags = 0, ups = 0, last_drag_x = 0;
  for (const auto& e : seen) {
    // XTest drives the core pointer: no stylus axes exist on this server.
    EXPECT_EQ(e["pointerType"], "mouse") << e.dump();
    EXPECT_EQ(e["tiltX"], 0) << e.dump();
    if (e["type"] == "pointerdown") {
      downs++;
      // The window sits at the screen origin of a server without a window manager.
      EXPECT_EQ(e["x"].get<int>() + run.result["screenX"].get<int>(), 300) << e.dump();
      EXPECT_EQ(e["y"].get<int>() + run.result["screenY"].get<int>(), 300) << e.dump();
    }
    if (e["type"] == "pointerup") ups++;
    if (e["type"] == "pointermove" && e["buttons"] == 1) {
      drags++;
      last_drag_x = e["x"].get<int>();
      // A pressed mouse reports the default pressure; it is no pen force.
      EXPECT_DOUBLE_EQ(e["pressure"].get<double>(), 0.5) << e.dump();
      EXPECT_GE(e["coalesced"].get<int>(), 1) << e.dump();
    }
  }
  EXPECT_EQ(downs, 1) << seen.dump();
  EXPECT_EQ(ups, 1) << seen.dump();
  // A busy machine may merge the motions into fewer events; the last one ends where the drag ended.
  EXPECT_GE(drags, 1) << seen.dump();
  EXPECT_EQ(last_drag_x + run.result["screenX"].get<int>(), 400) << seen.dump();
}

// With stylus axes from GDK (made up by the probe, as Xvfb has no tablet), the
// same drag reaches the page as a pen with that pressure and tilt.
TEST(HostPointerInput, StylusAxesFromGdkTurnTheDragIntoAPen) {
  test::HostHome home;
  test::HostOptions options;
  options.env["VELTO_PROBE_FAKE_STYLUS"] = "1";
  test::StartedHost host = test::start_host(home, kRecordPointers, options);
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".ready", 60s)) << test::read_text(host.child.stderr_path);
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i <= 10; i++) path.emplace_back(300 + i * 7, 300 + i * 5);
  // A pen hovers before it touches, so its first samples are in before the press.
  // The very first motion may still outrun its sample, so hover until one came through as the pen.
  test::PageInput input(host);
  bool hovered = false;
  for (int i = 0; i < 100 && !hovered; i++) {
    ASSERT_TRUE(input.hover({path.front().first + i % 2, path.front().second}));
    hovered = test::wait_for_file(host.out.string() + ".hovered-pen", 300ms);
  }
  ASSERT_TRUE(hovered) << "no hover reached the page as a pen";
  ASSERT_TRUE(input.drag(path));
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& seen = run.result["seen"];
  ASSERT_TRUE(seen.is_array()) << run.result.dump();
  int drags = 0;
  bool pressed = false;
  for (const auto& e : seen) {
    // WebKit may send a hover move of its own (no GDK event) where the pointer rests.
    pressed = pressed || e["type"] == "pointerdown";
    if (!pressed) continue;
    EXPECT_EQ(e["pointerType"], "pen") << e.dump();
    EXPECT_EQ(e["tiltX"], 27) << e.dump();
    EXPECT_EQ(e["tiltY"], -18) << e.dump();
    if (e["type"] == "pointermove" && e["buttons"] == 1) {
      drags++;
      const double x = e["x"].get<double>();
      EXPECT_NEAR(e["pressure"].get<double>(), 0.2 + std::fmod(x, 100.0) / 200.0, 1e-6) << e.dump();
      EXPECT_GE(e["coalesced"].get<int>(), 1) << e.dump();
    }
    if (e["type"] == "pointerup") {
      EXPECT_EQ(e["pressure"], 0) << e.dump();
    }
  }
  EXPECT_GE(drags, 1) << seen.dump();
}

}  // namespace
}  // namespace velto
