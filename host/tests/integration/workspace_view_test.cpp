// The workspace view in the real host under Xvfb, driven from the library's
// main screen through its own buttons: a new workspace is split to the right,
// a new canvas opens in the right group, an XTest drag writes in the left
// pane; after a restart both groups show their boards again and the stroke
// is stored and painted in the left pane only.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Puts the store prelude and these helpers in front of `body`, so all of it runs as one async
// function: `body` may await and return, but must not redeclare a helper's name at its top level.
// `within` and `byText` wait for a visible element whose label or trimmed text matches exactly.
// `ink` counts pixels with any alpha at all, so a blank board must be fully transparent to give 0;
// `shown` gives null while a pane has no canvas.
std::string in_page(const std::string& body) {
  return test::app_store_prelude() + R"JS(
    const host = window.__VELTO_HOST__;
    const visible = (el) => el.getClientRects().length > 0;
    const within = (root, label) =>
      until(() => [...root.querySelectorAll("[aria-label]")].find((el) => el.getAttribute("aria-label") === label && visible(el)), label);
    const byText = (text, selector = "button, [role=menuitem]") =>
      until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && visible(el)), text);
    const groups = () => [...document.querySelectorAll(".study-pane[data-dock-group-id]")];
    const ink = (pane) => {
      let n = 0;
      for (const c of pane.querySelectorAll("canvas.vel-static-canvas")) {
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
      }
      return n;
    };
    const shown = (pane) => pane.querySelector(".vel-canvas")?.getAttribute("data-target-id") ?? null;
  )JS" + body;
}

TEST(WorkspaceView, ASplitWorkspaceKeepsItsGroupsBoardsAndLeftPaneStrokeAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // The script is still running when the drag is sent: it notes the left board's id, marks itself
  // ready, then waits for a stroke stored under that id. Both persistence waits come before the
  // return, because the second host knows only what was written to `home`.
  test::StartedHost host = test::start_host(home, in_page(R"JS(
    (await byText("新建工作区")).click();
    const ws = await until(() => store().activeTabId, "the new workspace");
    await until(() => groups().length === 1 && groups()[0].querySelector(".vel-live-canvas"), "its canvas");
    (await within(groups()[0], "向右拆分")).click();
    await until(() => groups().length === 2, "the split");
    const right = groups()[1];
    (await within(right, "打开标签")).click();
    (await byText("新建画布")).click();
    (await byText("确认新建")).click();
    await until(() => shown(groups()[1]), "the new canvas in the right group");
    const left = shown(groups()[0]);
    await host.invoke("probe_mark", { name: "ready" });
    await until(() => (store().strokesByTarget[left] ?? []).length > 0, "the stroke", 1200);
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { ws, title: store().documents.find((d) => d.id === ws).title, left, right: shown(groups()[1]) };
  )JS"));
  // The suffix is the name given to `probe_mark`. Input sent before this file exists could reach a
  // page that is not split yet.
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".ready", 60s)) << test::read_text(host.child.stderr_path);
  // The window sits at the screen's origin: the explorer, then the left pane from about x = 250.
  std::vector<std::pair<int, int>> zigzag;
  // Runs from (320, 300) through (326, 350) to (494, 350); every point has to stay inside the left
  // pane.
  for (int i = 0; i < 30; i++) zigzag.emplace_back(320 + i * 6, 300 + (i % 2 == 0 ? 0 : 50));
  test::PageInput input(host);
  ASSERT_TRUE(input.hover(zigzag.front()));
  // One unbroken drag, since exactly one stroke is expected after the restart.
  ASSERT_TRUE(input.drag(zigzag));
  test::PageRun first = test::finish_host(host, 90s);
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  // A script that throws still yields a result, with its message under "probeError", so the exit
  // code alone does not prove success.
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  ASSERT_NE(made["left"], made["right"]) << made.dump();

  // `dump()` turns the id into a quoted JS literal. The card is clicked only if the workspace is
  // not already active. A timeout on the ink is swallowed so the counts still come back for the
  // checks below, and the extra 300 ms gives stray ink in the right pane time to appear.
  test::PageRun second = test::run_in_page(home, in_page(R"JS(
    const ws = )JS" + made["ws"].dump() + R"JS(;
    if (store().activeTabId !== ws) {
      const card = await until(() => document.querySelector('[aria-label="打开 ' + )JS" +
                                                         made["title"].dump() + R"JS( + '"]'), "the card");
      card.click();
    }
    await until(() => store().hydratedWorkspaceIds.includes(ws), "the reopened workspace");
    await until(() => groups().length === 2 && groups().every((g) => g.querySelector(".vel-live-canvas")), "both groups");
    // Tiles paint off the page thread: on a busy machine the stroke can take a while.
    try {
      await until(() => ink(groups()[0]) > 0, "the left pane's ink", 400);
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 300));
    const [left, right] = groups();
    return {
      shown: [shown(left), shown(right)],
      strokes: (store().strokesByTarget[shown(left)] ?? []).length,
      rightStrokes: (store().strokesByTarget[shown(right)] ?? []).length,
      ink: [ink(left), ink(right)],
    };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  EXPECT_EQ(back["shown"][0], made["left"]) << back.dump();
  EXPECT_EQ(back["shown"][1], made["right"]) << back.dump();
  EXPECT_EQ(back["strokes"], 1) << back.dump();
  EXPECT_EQ(back["rightStrokes"], 0) << back.dump();
  // The amount depends on rendering, so any ink passes here, while a single painted pixel on the
  // right fails.
  EXPECT_GT(back["ink"][0].get<int>(), 0) << back.dump();
  EXPECT_EQ(back["ink"][1], 0) << back.dump();
}

}  // namespace
}  // namespace velto
