// One stroke on an InfiniteCanvas in the host's own web view under Xvfb: the
// canvas-draw test page served on loopback, an XTest drag over its canvas,
// and the row and queued sync op read back from the host's IndexedDB.
#include <gtest/gtest.h>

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

// Waits for the page's own start-up, then says where its canvas sits on the screen.
constexpr const char* kReady = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  const box = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  return { loaded: window.__testResult.loaded, left: screenX + box.left, top: screenY + box.top };
)JS";

// Waits for the finished stroke, flushes once and reads the database back.
constexpr const char* kThen = R"JS(
  const api = window.__testApi;
  const started = Date.now();
  while (api.strokes().length === 0 && Date.now() - started < 120000)
    await new Promise((resolve) => setTimeout(resolve, 20));
  const stored = api.strokes();
  await api.flush();
  const { strokes, ops } = await api.rows();
  return { stored, strokes, ops };
)JS";

TEST(HostCanvasDraw, AMouseDragIsStoredAndQueuedCompactAfterOneFlush) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  const nlohmann::json visit = {
      {"url", pages.url("canvas-draw.html")}, {"width", 800}, {"height", 500}, {"ready", kReady}, {"then", kThen}};
  test::StartedHost host = test::start_host(home, "return { probeVisit: " + visit.dump() + " };");
  const std::string ready_path = host.out.string() + ".visit-ready";
  ASSERT_TRUE(test::wait_for_file(ready_path, 60s)) << test::read_text(host.child.stderr_path);
  const nlohmann::json ready = nlohmann::json::parse(test::read_text(ready_path), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << test::read_text(ready_path);
  ASSERT_EQ(ready["loaded"], 0) << ready.dump();

  // The page's wave, in page pixels from the canvas's corner.
  const int left = static_cast<int>(std::lround(ready["left"].get<double>()));
  const int top = static_cast<int>(std::lround(ready["top"].get<double>()));
  std::vector<std::pair<int, int>> wave;
  for (int i = 0; i < 25; i++) {
    wave.emplace_back(left + 80 + i * 12, top + 150 + static_cast<int>(std::lround(std::sin(i / 3.0) * 30)));
  }
  test::PageInput input(host);
  ASSERT_TRUE(input.drag(wave));

  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();
  ASSERT_EQ(then["stored"].size(), 1u) << then.dump();
  const nlohmann::json& stroke = then["stored"][0];
  SCOPED_TRACE(stroke.dump());
  // XTest drives the core pointer, so the pen tool draws with a mouse here.
  EXPECT_EQ(stroke["pointerType"], "mouse");
  EXPECT_EQ(stroke["layerId"], "tool:gel");
  EXPECT_EQ(stroke["brush"]["id"], "gel");
  EXPECT_GE(stroke["points"].size(), 2u);
  // The box holds the whole drag.
  EXPECT_LT(stroke["bbox"]["minX"].get<double>(), 80);
  EXPECT_GT(stroke["bbox"]["maxX"].get<double>(), 368);

  ASSERT_EQ(then["strokes"].size(), 1u) << then.dump();
  const nlohmann::json& row = then["strokes"][0];
  EXPECT_EQ(row["id"], stroke["id"]) << row.dump();
  EXPECT_EQ(row["layerId"], "tool:gel") << row.dump();

  const nlohmann::json* put = nullptr;
  for (const auto& op : then["ops"]) {
    if (op["entityId"] == stroke["id"]) put = &op;
  }
  ASSERT_NE(put, nullptr) << then["ops"].dump();
  EXPECT_EQ((*put)["action"], "put") << put->dump();
  EXPECT_EQ((*put)["collection"], "strokes") << put->dump();
  EXPECT_EQ((*put)["documentId"], "draw-e2e") << put->dump();
  EXPECT_TRUE((*put)["value"].contains("compactPoints")) << put->dump();
  EXPECT_FALSE((*put)["value"].contains("points")) << put->dump();
}

}  // namespace
}  // namespace velto
