// Copy and paste of a canvas selection in the host's own web view under Xvfb,
// through the X clipboard: the canvas-clip test page on loopback, XTest keys,
// xclip as the other program on the clipboard and Pillow reading the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/process.h"
#include "support/test_pages.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Three records on the board, where the canvas sits on the screen and what the
// engine lets pictures do.
constexpr const char* kReady = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  const api = window.__testApi;
  const brush = { id: "gel", name: "gel", kind: "gel", color: "#202124", size: 3, opacity: 1, smoothing: 0.5 };
  const stroke = (id, x) => ({
    id, layerId: "tool:gel", brush, cluster_id: null, dirty: false, createdAt: 1, updatedAt: 1,
    points: [{ x, y: 60, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
             { x: x + 60, y: 90, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 }],
    bbox: { minX: x, minY: 60, maxX: x + 60, maxY: 90 },
  });
  api.add("stroke", stroke("s1", 40));
  api.add("stroke", stroke("s2", 140));
  const note = { id: "n1", x: 60, y: 120, width: 180, height: 90, content: "便签\nsecond line",
                 collapsed: false, createdAt: 1, updatedAt: 1 };
  api.add("note", note);
  const { png, error } = await api.render({ strokes: [], notes: [{ ...note, targetId: api.target() }],
                                            images: [], clips: [], pageFrames: [] });
  const box = document.querySelector(".vel-canvas").getBoundingClientRect();
  return {
    loaded: window.__testResult.loaded,
    left: screenX + box.left,
    top: screenY + box.top,
    taints: await api.taints(),
    noteRender: error ?? (png ? "ok" : "empty"),
    asyncClipboard: typeof navigator.clipboard?.write === "function" && typeof ClipboardItem === "function",
  };
)JS";

// Follows the steps the test drives from outside and reports what each left.
constexpr const char* kThen = R"JS(
  const api = window.__testApi;
  const count = () => Object.values(api.content()).reduce((n, list) => n + list.length, 0);
  const until = async (check, what) => {
    const started = Date.now();
    while (!check()) {
      if (Date.now() - started > 120000) {
        throw new Error(`timed out waiting for ${what}; status "${api.status()}", ${count()} records`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  // A press on the canvas makes it the active one (and drops a selection), so the
  // records are selected through the page's store once it is released (the lasso
  // is another gesture's); the page tells the test each step it took.
  let released = false;
  window.addEventListener("pointerup", () => (released = true), { capture: true, once: true });
  await until(() => released, "the click");
  api.select(["s1", "s2", "n1"]);
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  window.__veltoProbe.mark("selected");
  await until(() => api.status() === "已拷贝选区", "the copy notice");
  await until(() => count() === 6, "the pasted copy");
  const pasted = api.content();
  const selected = api.selection();
  window.__veltoProbe.mark("pasted");
  await until(() => api.status() === "无法粘贴此内容", "the refusal");
  await new Promise((resolve) => setTimeout(resolve, 300));
  const after = count();
  await api.flush();
  return { pasted, selected, after, rows: await api.rows() };
)JS";

// A later start of the host on the same data: what the page reads back.
constexpr const char* kReload = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  return { loaded: window.__testResult.loaded, content: window.__testApi.content() };
)JS";

const std::map<std::string, std::string>& x_env() {
  static const std::map<std::string, std::string> env = {{"DISPLAY", test::shared_display()}};
  return env;
}

// What xclip gives for one target of the clipboard (empty when it has none).
std::string clipboard_out(const std::string& target, const std::filesystem::path& logs) {
  test::Child child = test::spawn({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", target}, x_env(), logs);
  std::optional<int> code = test::wait_for(child, 10s);
  if (!code) test::kill_child(child, SIGKILL);
  return code && *code == 0 ? test::read_text(child.stdout_path) : "";
}

bool clipboard_has(const std::string& target, const std::filesystem::path& logs, std::chrono::seconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (clipboard_out("TARGETS", logs).find(target) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string decode_entities(std::string text) {
  const std::vector<std::pair<std::string, std::string>> entities = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

TEST(HostCanvasClipboard, CopyGoesToTheXClipboardAndPastesBackButABadCarrierPastesNothing) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  const nlohmann::json visit = {
      {"url", pages.url("canvas-clip.html")}, {"width", 800}, {"height", 500}, {"ready", kReady}, {"then", kThen}};
  test::StartedHost host = test::start_host(home, "return { probeVisit: " + visit.dump() + " };");
  const std::string ready_path = host.out.string() + ".visit-ready";
  ASSERT_TRUE(test::wait_for_file(ready_path, 60s)) << test::read_text(host.child.stderr_path);
  const nlohmann::json ready = nlohmann::json::parse(test::read_text(ready_path), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << test::read_text(ready_path);
  ASSERT_EQ(ready["loaded"], 0) << ready.dump();
  // WebKitGTK offers the async clipboard with typed items, and drawing a note's
  // SVG leaves the canvas readable, so notes are drawn from their Markdown.
  EXPECT_EQ(ready["asyncClipboard"], true) << ready.dump();
  EXPECT_EQ(ready["taints"], false) << ready.dump();
  EXPECT_EQ(ready["noteRender"], "ok") << ready.dump();

  // A click with the page's pan tool makes the canvas the active one and leaves
  // the pointer over it, where the X server sends the keys.
  const int x = static_cast<int>(ready["left"].get<double>()) + 420;
  const int y = static_cast<int>(ready["top"].get<double>()) + 260;
  test::PageInput input(host);
  ASSERT_TRUE(input.click({x, y}));
  ASSERT_TRUE(test::page_mark(host, "selected")) << "the page did not select the records";
  ASSERT_TRUE(input.chord({"Control_L"}, "c"));
  if (!clipboard_has("image/png", home.logs, 30s)) {
    const std::string targets = clipboard_out("TARGETS", home.logs);
    test::PageRun failed = test::finish_host(host, 60s);
    FAIL() << "no picture on the clipboard; targets: " << targets << "; page: " << failed.result.dump();
  }

  const std::string html = clipboard_out("text/html", home.logs);
  const std::string marker = "data-velto-clipboard=\"";
  const std::size_t at = html.find(marker);
  ASSERT_NE(at, std::string::npos) << html.substr(0, 400);
  const std::size_t end = html.find('"', at + marker.size());
  const nlohmann::json payload =
      nlohmann::json::parse(decode_entities(html.substr(at + marker.size(), end - at - marker.size())), nullptr, false);
  ASSERT_TRUE(payload.is_object()) << html.substr(0, 400);
  EXPECT_EQ(payload["version"], 1);
  EXPECT_EQ(payload["selection"]["strokes"].size(), 2u);
  EXPECT_EQ(payload["selection"]["notes"][0]["content"], "便签\nsecond line");
  // Other programs read the text as UTF-8; WebKitGTK ends its lines the DOS way.
  std::string text = clipboard_out("UTF8_STRING", home.logs);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "便签\nsecond line");

  const std::filesystem::path png = home.logs / "copied.png";
  {
    std::ofstream out(png, std::ios::binary);
    out << clipboard_out("image/png", home.logs);
  }
  // Pillow opens what another program gets: the selection (40..240 × 60..210)
  // with 18 units of padding at 2 pixels a unit.
  const std::string size = test::capture(
      {"/usr/bin/python3", "-c",
       "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); print(im.format, *im.size)",
       png.string()});
  EXPECT_EQ(size, "PNG 472 372\n");

  ASSERT_TRUE(input.chord({"Control_L"}, "v"));
  if (!test::page_mark(host, "pasted")) {
    test::PageRun failed = test::finish_host(host, 60s);
    FAIL() << "the paste did not land; page: " << failed.result.dump();
  }

  // Another program puts a carrier whose note is not a note on the clipboard.
  const std::filesystem::path bad = home.logs / "bad.html";
  {
    std::ofstream out(bad);
    out << "<div data-velto-clipboard=\"{&quot;version&quot;:1,&quot;selection&quot;:{&quot;strokes&quot;:[],"
           "&quot;notes&quot;:[{&quot;id&quot;:&quot;x&quot;,&quot;targetId&quot;:&quot;board:x&quot;,"
           "&quot;createdAt&quot;:1,&quot;x&quot;:0,&quot;y&quot;:0,&quot;width&quot;:9,&quot;height&quot;:9,"
           "&quot;content&quot;:&quot;&lt;img src=x onerror=alert(1)&gt;&quot;,&quot;collapsed&quot;:&quot;yes&quot;}],"
           "&quot;images&quot;:[],&quot;clips&quot;:[],&quot;pageFrames&quot;:[]}}\"></div>";
  }
  test::Child owner =
      test::spawn({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "text/html", "-i", bad.string()},
                  x_env(), home.logs);
  ASSERT_TRUE(clipboard_has("text/html", home.logs, 10s));
  ASSERT_TRUE(input.chord({"Control_L"}, "v"));

  test::PageRun run = test::finish_host(host, 90s);
  test::kill_child(owner, SIGTERM);
  test::wait_for(owner, 5s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();

  // The paste added copies under new ids, selected them, and the refused one added nothing.
  const auto& strokes = then["pasted"]["strokesByTarget"];
  ASSERT_EQ(strokes.size(), 4u) << then.dump();
  std::vector<std::string> fresh;
  for (const auto& s : strokes) {
    if (s["id"] != "s1" && s["id"] != "s2") fresh.push_back(s["id"]);
  }
  for (const auto& n : then["pasted"]["notesByTarget"]) {
    if (n["id"] != "n1") fresh.push_back(n["id"]);
  }
  ASSERT_EQ(fresh.size(), 3u) << then.dump();
  EXPECT_EQ(then["selected"].size(), 3u) << then.dump();
  EXPECT_EQ(then["after"], 6) << then.dump();
  EXPECT_EQ(then["rows"]["strokesByTarget"].size(), 4u) << then.dump();
  EXPECT_EQ(then["rows"]["notesByTarget"].size(), 2u) << then.dump();

  // Reload: the same records come back from the database.
  const nlohmann::json again = {{"url", pages.url("canvas-clip.html")},
                                {"width", 800},
                                {"height", 500},
                                {"ready", kReload},
                                {"then", "return 1;"}};
  test::StartedHost second = test::start_host(home, "return { probeVisit: " + again.dump() + " };");
  test::PageRun reloaded = test::finish_host(second, 60s);
  ASSERT_EQ(reloaded.exit_code, 0) << reloaded.stderr_text;
  const nlohmann::json& back = reloaded.result["probeVisit"]["ready"];
  EXPECT_EQ(back["loaded"], 6) << back.dump();
  for (const std::string& id : fresh) {
    bool found = false;
    for (const auto& list : {back["content"]["strokesByTarget"], back["content"]["notesByTarget"]}) {
      for (const auto& item : list) found = found || item["id"] == id;
    }
    EXPECT_TRUE(found) << id << " " << back.dump();
  }
}

}  // namespace
}  // namespace velto
