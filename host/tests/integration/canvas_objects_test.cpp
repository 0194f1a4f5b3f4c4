// Notes and pictures on canvases in the host's own web view under Xvfb: a
// new board from the library main screen, the T key, typed text and a drag by
// XTest, a picture dropped through the page, and a second launch on the same
// data; and hostile notes on the canvas-objects test page, checked with
// html5lib as this engine shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/process.h"
#include "support/test_pages.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTyped = "**bold** $x^2$ [x](javascript:alert(1))";

// The app's own page: the library, its store, and waiting.
std::string app_page(const std::string& body) {
  return test::app_store_prelude() + R"JS(
    const target = () => "board:" + store().activeTabId;
    const notes = () => store().notesByTarget[target()] ?? [];
    const images = () => store().imagesByTarget[target()] ?? [];
    const noteHtml = (id) => document.querySelector(`[data-note-id="${id}"] .vel-markdown-content`)?.innerHTML ?? null;
)JS" + body;
}

// A new workspace from the library; where its canvas sits on the screen, and
// where a new note's drag handle lies from the pointer that made it: a note
// made and dropped again by events from the page itself (the page cannot
// speak to the test meanwhile).
std::string ready_script() {
  return app_page(R"JS(
    window.__tripped = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__tripped.push(`csp ${e.violatedDirective}`));
    const made = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "新建工作区");
    if (!made) throw new Error("no 新建工作区 button on the library");
    made.click();
    const canvas = await until(() => store().activeTabId && document.querySelector(".vel-workspace-stage .vel-canvas"), "the new board");
    await new Promise((resolve) => setTimeout(resolve, 400));
    const box = canvas.getBoundingClientRect();
    const at = { clientX: box.left + 200, clientY: box.top + 150 };
    canvas.dispatchEvent(new PointerEvent("pointermove", { ...at, bubbles: true, pointerType: "mouse", pointerId: 1, isPrimary: true }));
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "t", code: "KeyT", bubbles: true }));
    const handle = (await until(() => document.querySelector('[aria-label="拖动文字"]'), "the note's toolbar")).getBoundingClientRect();
    const offset = { x: handle.left + handle.width / 2 - at.clientX, y: handle.top + handle.height / 2 - at.clientY };
    // Left empty, the note goes when its edit ends.
    document.querySelector("textarea.vel-note-editor")
      .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => !document.querySelector("textarea.vel-note-editor") && notes().length === 0, "the empty note to go");
    return { left: screenX + box.left, top: screenY + box.top, offset, notes: notes().length };
  )JS");
}

// Follows the note the T key opened until its edit ends, drops a picture
// through the page and waits until both are stored.
std::string then_script() {
  return app_page(R"JS(
    const ws = store().activeTabId;
    // The test types once the note's editor has the keyboard.
    await until(() => document.activeElement?.matches("textarea.vel-note-editor"), "the note's editor");
    window.__veltoProbe.mark("editing");
    await until(() => document.querySelector("textarea.vel-note-editor")?.value.includes("alert(1))"), "the typed text");
    const before = notes()[0];
    await until(() => !document.querySelector("textarea.vel-note-editor"), "the edit to end");
    const note = notes()[0];
    const html = noteHtml(note.id);
    const picture = document.createElement("canvas");
    picture.width = 1600;
    picture.height = 900;
    picture.getContext("2d").fillRect(0, 0, 1600, 900);
    const blob = await new Promise((resolve) => picture.toBlob(resolve, "image/png"));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], "photo.png", { type: "image/png" }));
    const canvas = document.querySelector(".vel-workspace-stage .vel-canvas");
    const box = canvas.getBoundingClientRect();
    for (const type of ["dragover", "drop"]) {
      canvas.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt,
                                                 clientX: box.left + 420, clientY: box.top + 320 }));
    }
    await until(() => images().length === 1, "the dropped picture");
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    const doc = store().documents.find((d) => d.id === ws);
    const paper = doc.paperOverride ?? doc.paper ?? store().boardPaper;
    const spacing = paper.pattern !== "blank" ? paper.spacing : 0;
    return { ws, before, note, html, spacing, image: images()[0], notes: notes().length, tripped: window.__tripped };
  )JS");
}

// The second launch: back into the workspace from its card, unless the start reopened it.
std::string reload_script(const std::string& ws) {
  return app_page(R"JS(
    const ws = )JS" +
                  nlohmann::json(ws).dump() + R"JS(;
    const title = store().documents.find((d) => d.id === ws)?.title;
    if (store().activeTabId !== ws) (await until(() => document.querySelector(`[aria-label="打开 ${title}"]`), "the card")).click();
    await until(() => store().activeTabId === ws && store().hydratedWorkspaceIds.includes(ws), "the reopened workspace");
    const note = await until(() => notes()[0] && noteHtml(notes()[0].id) !== null && notes()[0], "the note shown");
    await until(() => images().length > 0, "the picture");
    return { notes: notes(), images: images(), html: noteHtml(note.id) };
  )JS");
}

TEST(HostCanvasObjects, ANoteTypedDraggedAndFinishedAndADroppedPictureOnANewBoardStayAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_app_visit(home, ready_script(), then_script(), 1000, 700);
  const nlohmann::json ready = test::visit_ready(host);
  ASSERT_TRUE(ready.is_object() && ready["offset"].is_object()) << ready.dump();
  ASSERT_EQ(ready["notes"], 0) << ready.dump();
  const int px = static_cast<int>(std::lround(ready["left"].get<double>())) + 200;
  const int py = static_cast<int>(std::lround(ready["top"].get<double>())) + 150;
  const int hx = px + static_cast<int>(std::lround(ready["offset"]["x"].get<double>()));
  const int hy = py + static_cast<int>(std::lround(ready["offset"]["y"].get<double>()));

  // T makes a note under the pointer and opens it for typing.
  test::PageInput input(host);
  ASSERT_TRUE(input.hover({px, py}));
  ASSERT_TRUE(input.key("t"));
  ASSERT_TRUE(test::page_mark(host, "editing")) << "the note's editor did not take the keyboard";
  ASSERT_TRUE(input.type(kTyped));
  // Dragged by the toolbar's handle, 80 right and 120 down; Ctrl+Enter ends the edit.
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i <= 8; i++) path.emplace_back(hx + i * 10, hy + i * 15);
  ASSERT_TRUE(input.drag(path));
  ASSERT_TRUE(input.chord({"Control_L"}, "Return"));

  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& then = run.result["probeVisit"]["then"];
  ASSERT_TRUE(then.is_object()) << run.result.dump();
  SCOPED_TRACE(then["note"].dump() + " " + then["html"].dump());
  EXPECT_EQ(then["notes"], 1);
  EXPECT_EQ(then["note"]["content"], kTyped);
  EXPECT_NEAR(then["note"]["x"].get<double>() - then["before"]["x"].get<double>(), 80, 2);
  // On ruled paper the note's top lands on the nearest line.
  const double spacing = then["spacing"].get<double>();
  const double y = then["note"]["y"].get<double>();
  EXPECT_NEAR(y - then["before"]["y"].get<double>(), 120, spacing / 2 + 2) << "line spacing " << spacing;
  if (spacing > 0) {
    EXPECT_DOUBLE_EQ(std::fmod(y, spacing), 0) << "off the lines of spacing " << spacing;
  }
  const std::string html = then["html"].get<std::string>();
  EXPECT_NE(html.find("<strong>bold</strong>"), std::string::npos);
  EXPECT_NE(html.find("class=\"katex\""), std::string::npos);
  // The link stays its text: no anchor, no address.
  EXPECT_EQ(html.find("<a "), std::string::npos);
  EXPECT_EQ(html.find("href"), std::string::npos);
  EXPECT_NE(html.find(" x</p>"), std::string::npos);
  EXPECT_GT(then["image"]["width"].get<double>(), 0);
  EXPECT_LE(then["image"]["width"].get<double>(), 640);
  EXPECT_EQ(then["tripped"], nlohmann::json::array());

  // A second launch on the same data shows both where they were left.
  test::PageRun reload = test::run_in_page(home, reload_script(then["ws"].get<std::string>()), 90s);
  ASSERT_EQ(reload.exit_code, 0) << reload.stderr_text;
  const nlohmann::json& back = reload.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  ASSERT_EQ(back["notes"].size(), 1u) << back["notes"].dump();
  ASSERT_EQ(back["images"].size(), 1u) << back["images"].dump();
  for (const char* field : {"x", "y", "width", "content"}) EXPECT_EQ(back["notes"][0][field], then["note"][field]);
  for (const char* field : {"x", "y", "width", "height"}) EXPECT_EQ(back["images"][0][field], then["image"][field]);
  EXPECT_EQ(back["html"], then["html"]);
}

// Another user's hostile notes as this engine shows them: the note view, the
// side preview of each opened for editing, and the note picture; the pointer
// passes over each, and the tripwires are read.
constexpr const char* kHostile = R"JS(
  while (window.__testResult === undefined) await new Promise((resolve) => setTimeout(resolve, 20));
  if (window.__testResult.error) throw new Error(window.__testResult.error);
  const api = window.__testApi;
  const until = async (check, what) => {
    const started = Date.now();
    while (!check()) {
      if (Date.now() - started > 20000) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  const notes = api.hostileNotes();
  for (const [i, [, content]] of notes.entries()) {
    await api.writeNote({ id: `hostile-${i}`, x: 20 + (i % 2) * 440, y: 10 + Math.floor(i / 2) * 84, width: 360,
                          height: 36, content, collapsed: false, createdAt: 1, updatedAt: 1 });
  }
  // Read back from the database, as a sync brings another user's rows.
  await api.loadRows();
  const views = notes.map((_, i) => api.noteHtml(`hostile-${i}`));
  api.render({ tool: "note" });
  const previews = [];
  for (const i of notes.keys()) {
    document.querySelector(`[data-note-id="hostile-${i}"] .vel-note-body`).click();
    await until(() => api.sidePreviewHtml() !== null, `the preview of note ${i}`);
    previews.push(api.sidePreviewHtml());
    document.querySelector("textarea.vel-note-editor")
      .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => api.sidePreviewHtml() === null, `the end of the edit of note ${i}`);
  }
  const pictures = [];
  for (const [, content] of notes) {
    const svg = (await api.noteImageSvg(content)) ?? "";
    pictures.push(svg.replace(/^[\s\S]*?<foreignObject[^>]*>/, "").replace(/<\/foreignObject>[\s\S]*$/, ""));
  }
  for (const el of document.querySelectorAll(".vel-note-body, .vel-markdown-content *")) {
    for (const type of ["mouseover", "mouseenter", "pointerover"]) el.dispatchEvent(new MouseEvent(type, { bubbles: true }));
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  return { names: notes.map(([name]) => name), fragments: [...views, ...previews, ...pictures], tripped: api.tripped() };
)JS";

TEST(HostCanvasObjects, HostileNotesOfAnotherUserRunNothingAndKeepTheirFormulas) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  const nlohmann::json visit = {{"url", pages.url("canvas-objects.html")},
                                {"width", 900},
                                {"height", 700},
                                {"ready", kHostile},
                                {"then", "return null;"}};
  test::StartedHost host = test::start_host(home, "return { probeVisit: " + visit.dump() + " };");
  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& shown = run.result["probeVisit"]["ready"];
  ASSERT_TRUE(shown.is_object()) << run.result.dump();
  EXPECT_EQ(shown["tripped"], nlohmann::json::array());
  const nlohmann::json& names = shown["names"];
  const nlohmann::json& fragments = shown["fragments"];
  ASSERT_EQ(fragments.size(), names.size() * 3);

  // html5lib reads what this engine was given, as a browser parser would.
  const std::filesystem::path input = home.logs / "hostile-fragments.json";
  std::ofstream(input) << fragments.dump();
  const std::string checker = std::string(VELTO_TEST_SOURCE_ROOT) + "/web/notes/model/testdata/check_note_html.py";
  test::Child check =
      test::spawn({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" < \"$1\"", checker, input.string()}, {}, home.logs);
  ASSERT_EQ(test::wait_for(check, 60s), 0) << test::read_text(check.stderr_path);
  const nlohmann::json problems = nlohmann::json::parse(test::read_text(check.stdout_path), nullptr, false);
  ASSERT_TRUE(problems.is_array()) << test::read_text(check.stdout_path);
  const char* places[] = {"note view", "side preview", "picture"};
  for (size_t i = 0; i < fragments.size(); i++) {
    const std::string what = names[i % names.size()].get<std::string>() + " in the " + places[i / names.size()];
    const std::string html = fragments[i].get<std::string>();
    EXPECT_FALSE(html.empty()) << what;
    EXPECT_EQ(problems[i], nlohmann::json::array()) << what;
    EXPECT_NE(html.find("class=\"katex\""), std::string::npos) << what << ": " << html;
  }
}

}  // namespace
}  // namespace velto
