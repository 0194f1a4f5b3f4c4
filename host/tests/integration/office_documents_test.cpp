// Office documents in the real host under Xvfb, from the library's main
// screen: a python-docx file comes in through the import button and
// WebKitGTK's file chooser, opens from its card as A4 pages and takes an
// XTest stroke on page 2; the explorer makes a block document whose first
// block becomes a to-do through the slash menu and goes to the canvas as a
// live card; a presentation converted by the stand-in server becomes a PDF
// workspace, with the conversion notice meanwhile. A second launch finds the
// stroke painted on page 2, the reading place, the block and its card.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts the shared helpers in front of `body`, which runs in the same scope and can use them all.
// `server` is already JSON text and is pasted unquoted as an object. `openFromCard` returns at
// once when the workspace is open, so it can follow an import that opened it by itself. `settled`
// wants the same box 20 times in a row after the first sight and starts again when the element
// moves or goes, because the test's input is aimed at fixed screen positions.
std::string in_page(const std::string& server, const std::string& body) {
  return test::app_store_prelude() + test::page_input_helpers() + "const server = " + server + ";" + R"JS(
    const docxDoc = () => store().documents.find((d) => d.kind === "docx" && d.title === "mixed.docx");
    const workspaceOf = (doc) => store().documents.find((d) => d.id === doc.parentWorkspaceId);
    const resources = (ws) => ws.workspace?.resources ?? [];
    const frameOf = (n) => document.querySelector('.docx-page-frame[data-page="' + n + '"]');
    const openFromCard = async (title, id) => {
      if (store().activeTabId === id) return;
      const back = document.querySelector('[aria-label="返回书架"]');
      if (back) back.click();
      await until(() => store().activeTabId === null, "the library");
      const card = await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the card of " + title);
      card.click();
      await until(() => store().activeTabId === id && store().hydratedWorkspaceIds.includes(id), "the opened workspace");
    };
    // Where an element sits once it has kept its place for half a second.
    const settled = async (find, what) => {
      let last = "";
      let same = 0;
      return until(() => {
        const el = find();
        const now = el ? JSON.stringify(screenBox(el)) : "";
        same = now && now === last ? same + 1 : 0;
        last = now;
        return same >= 20 ? el : null;
      }, what, 2400);
    };
  )JS" + body;
}

// The first launch, each step waiting for the test's input from outside.
const char* const kFirstLaunch = R"JS(
  await mark("import", centreOf(await byText("导入资料")));
  const doc = await until(() => docxDoc(), "the imported DOCX", 2400);
  const ws = workspaceOf(doc);
  await openFromCard(ws.title, ws.id);
  await until(() => frameOf(1), "the DOCX pages", 2400);
  store().requestPdfJump(2, undefined, doc.id);
  const sheet = await settled(() => frameOf(2)?.querySelector(".docx-page-sheet"), "page 2 to settle");
  await mark("sheet", screenBox(sheet));
  const target = "docx-page:" + doc.id + ":2";
  await until(() => (store().strokesByTarget[target] ?? []).length > 0, "the stroke", 2400);
  await until(() => docxDoc().readingState?.page === 2, "the reading place", 2400);

  // A block document from the explorer, its block a to-do through the slash menu.
  await mark("explorer", centreOf(await byText("块文档")));
  const name = await until(() => document.querySelector('input[aria-label="块文档名称"]'), "the name field");
  await until(() => document.activeElement === name, "the name field's focus");
  await mark("name");
  const paragraph = await until(() => document.querySelector('textarea[placeholder="输入 / 选择块类型"]'), "the editor", 2400);
  const blockDoc = () => resources(workspaceOf(doc)).find((r) => r.kind === "blockdoc");
  let pressed = false;
  paragraph.addEventListener("mouseup", () => (pressed = true), { once: true });
  await mark("paragraph", centreOf(paragraph));
  await until(() => pressed && document.activeElement === paragraph, "the click into the block", 2400);
  await mark("slash");
  const search = await until(() => document.querySelector('[role="combobox"][aria-label="搜索块类型…"]'), "the slash menu", 2400).catch((error) => {
    throw new Error(error.message + " (the block holds " + JSON.stringify(paragraph.value) + ", focus on " + document.activeElement?.outerHTML.slice(0, 120) + ")");
  });
  await until(() => document.activeElement === search, "the menu's search field");
  await mark("search");
  await until(() => blockDoc()?.blockDoc?.blocks?.[0]?.type === "todo", "the to-do block", 2400);
  const todo = await until(() => document.querySelector('textarea[aria-label="待办列表"]'), "the to-do field");
  await until(() => document.activeElement === todo, "the to-do's focus");
  await mark("todo");
  await until(() => blockDoc()?.blockDoc?.blocks?.[0]?.text === "buy milk", "the to-do's text", 2400);
  const send = await until(() => document.querySelector('[data-block-type="todo"] [aria-label="发送到画布为实时卡片"]'), "the send button");
  await mark("send", centreOf(send));
  await until(() => blockDoc()?.blockDoc?.quoteCards?.length === 1, "the quote card", 2400);
  const card = await until(() => [...document.querySelectorAll(".block-quote-card")].find(visible), "the card on the canvas", 2400);
  const cardText = card.innerText;
  await store().waitForWorkspaceWrites();
  await flushPersistence();

  // A presentation through the stand-in, from the library.
  store().setWorkspaceSettings({ serverUrl: server.url, authToken: "office-token" });
  await fetch(server.url + "/__control/faults", {
    method: "POST",
    headers: { "X-Control-Token": server.controlToken, "Content-Type": "application/json" },
    body: JSON.stringify({ path: "/api/convert/pptx", delayMs: 1500 }),
  });
  document.querySelector('[aria-label="返回书架"]').click();
  await until(() => store().activeTabId === null, "the library");
  await mark("import2", centreOf(await byText("导入资料")));
  const notice = await until(() => [...document.querySelectorAll(".vel-activity-pill")].find((p) => p.textContent.includes("正在转换「deck.pptx」…")), "the conversion notice", 2400);
  const pdf = await until(() => store().documents.find((d) => d.kind === "pdf" && d.title === "deck.pptx"), "the converted PDF", 2400);
  await until(() => store().activeTabId === pdf.parentWorkspaceId, "the PDF workspace");
  await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 3", "the three slides", 2400);
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  return {
    doc: doc.id,
    strokes: store().strokesByTarget[target],
    block: blockDoc().blockDoc,
    cardText,
    notice: notice.textContent,
    pdf: (({ sourceType, originalSourceSha256 }) => ({ sourceType, original: originalSourceSha256 ?? null }))(
      resources(workspaceOf(pdf)).find((r) => r.kind === "pdf") ?? {},
    ),
  };
)JS";

// The second launch: the DOCX's workspace, its page 2, ink, block and card.
const char* const kSecondLaunch = R"JS(
  const doc = docxDoc();
  const ws = workspaceOf(doc);
  await openFromCard(ws.title, ws.id);
  const docx = resources(ws).find((r) => r.kind === "docx");
  await store().openResource(ws.id, docx.id);
  await until(() => frameOf(2), "page 2", 2400);
  const target = "docx-page:" + doc.id + ":2";
  const rows = (await readAll("strokes")).filter((s) => s.targetId === target);
  const colour = rows[0]?.brush?.color ?? "";
  let ink = 0;
  try {
    await until(() => (ink = frameOf(2) && colour ? inkPixels(frameOf(2), colour) : 0) > 0, "the ink", 1200);
  } catch {}
  const pill = document.querySelector(".docx-status-pill")?.textContent ?? "";
  const block = resources(workspaceOf(doc)).find((r) => r.kind === "blockdoc")?.blockDoc ?? null;
  const card = await until(() => [...document.querySelectorAll(".block-quote-card")].find(visible), "the card", 1200).catch(() => null);
  return { doc: doc.id, rows: rows.map((r) => r.id), ink, pill, readingPage: doc.readingState?.page ?? null, block, card: card?.innerText ?? null };
)JS";

// Rounds a marked position to whole pixels for XTest: x 412.6 and y 87.4 become (413, 87). The
// mark has to be an object with both numbers, which the callers assert first.
std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// The stand-in sync server as its own process, for as long as the test runs.
struct StandIn {
  test::Child child;
  nlohmann::json info;
  explicit StandIn(const fs::path& logs) {
    // tsx is found from the repository's own packages.
    const fs::path was = fs::current_path();
    // Node looks up --import tsx and the relative script path from the working directory, and the
    // child inherits the one in force when it is spawned. The directory belongs to the whole test
    // process, so it is put back right after.
    fs::current_path(test::source_root());
    child = test::spawn(
        {"/usr/bin/env", "node", "--import", "tsx", "tools/sync-server/main.ts", "--token", "office-token"}, {}, logs);
    fs::current_path(was);
    for (int i = 0; i < 600 && info.is_null(); i++) {
      const std::string out = test::read_text(child.stdout_path);
      const auto end = out.find('\n');
      // Parsed once the line end is there, so a half-written line is not mistaken for the answer.
      // A complete line that is not JSON gives a discarded value, which is not null: the loop ends
      // at once and the test's is_object check fails.
      if (end != std::string::npos) info = nlohmann::json::parse(out.substr(0, end), nullptr, false);
      if (info.is_null()) std::this_thread::sleep_for(50ms);
    }
  }
  // Asks the process to end and gives it 5 s. This happens also when a failed ASSERT leaves the
  // test early.
  ~StandIn() {
    test::kill_child(child, SIGTERM);
    (void)test::wait_for(child, 5s);
  }
};

// Both launches use the same `home`, so whatever the second one finds has come through storage. In
// the first, page and test take turns: the page marks a place once the last step has taken effect,
// and the test answers with real input. The waits here have to follow the order of the marks in
// kFirstLaunch.
TEST(HostOffice, ADocxBlockDocumentAndPresentationFromTheLibraryAreBackAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // Each file alone in a folder of the home whose name starts like nothing
  // else there, so the chooser's location field never opens its completion list.
  const fs::path upload = home.root / "upload";
  const fs::path slides = home.root / "slides";
  fs::create_directories(upload);
  fs::create_directories(slides);
  test::capture({"/usr/bin/python3", (test::source_root() / "web/office/model/testdata/make_docx.py").string(),
                 (home.root / "fixtures").string()});
  // Moves this one document out of the script's output folder, so that it lies alone in `upload`.
  // This overload of rename throws when the file is not there, so a fixture that was not made ends
  // the test here.
  fs::rename(home.root / "fixtures" / "mixed.docx", upload / "mixed.docx");
  // The "3" asks for three slides, the number the page later waits for as "/ 3" in the PDF's page
  // count.
  test::capture({"/usr/bin/python3", (test::source_root() / "web/office/model/testdata/make_pptx.py").string(),
                 (slides / "deck.pptx").string(), "3"});
  ASSERT_TRUE(fs::exists(upload / "mixed.docx") && fs::exists(slides / "deck.pptx")) << "no fixtures";
  StandIn server(home.logs);
  ASSERT_TRUE(server.info.is_object()) << test::read_text(server.child.stderr_path);
  // The dumped object becomes `server` in the page, which uses url for the app's settings and
  // controlToken to set the delay of the conversion.
  const std::string served =
      nlohmann::json{{"url", server.info["url"]}, {"controlToken", server.info["controlToken"]}}.dump();

  test::StartedHost host = test::start_host(home, in_page(served, kFirstLaunch));
  // value_or(nullptr) turns a mark that never came into a JSON null, so the one is_object check
  // covers both a missing mark and a mark without a position.
  const nlohmann::json import = test::page_mark(host, "import", 90s).value_or(nullptr);
  ASSERT_TRUE(import.is_object()) << test::read_text(host.child.stderr_path);
  test::PageInput input(host);
  ASSERT_TRUE(input.hover(at(import)));
  ASSERT_TRUE(input.click(at(import)));
  // The chooser was opened by the click before. The page is waiting for a document titled
  // mixed.docx, so the file name has to stay as it is.
  ASSERT_TRUE(input.choose_file(home.root, "upload/mixed.docx"));

  // This mark carries the box of page 2's sheet and not its centre, since the stroke is laid out
  // from the top left corner. It comes after the import, the opening, the jump to page 2 and the
  // wait for the sheet to keep still.
  const nlohmann::json sheet = test::page_mark(host, "sheet", 120s).value_or(nullptr);
  // Finishes the host before failing, so that the message can hold the page's own result and the
  // host's stderr, which say more than a missing mark.
  if (!sheet.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the DOCX did not open at page 2: " << failed.result.dump() << failed.stderr_text;
  }
  const double left = sheet["left"].get<double>(), top = sheet["top"].get<double>();
  std::vector<std::pair<int, int>> zigzag;
  // 24 points, 6 pixels apart across and switching between two heights: from the corner (80, 200),
  // (86, 240), (92, 200) and on to x 218. The long slanted lines give the second launch plenty of
  // ink to count.
  for (int i = 0; i < 24; i++)
    zigzag.emplace_back(static_cast<int>(left + 80 + i * 6), static_cast<int>(top + 200 + (i % 2 == 0 ? 0 : 40)));
  // The pointer is brought to the first point before the drag begins there.
  ASSERT_TRUE(input.hover(zigzag.front()));
  ASSERT_TRUE(input.drag(zigzag));

  // The page marks this after it has seen both the stroke in the store and reading place 2, so a
  // missing mark means that one of them did not arrive.
  const nlohmann::json explorer = test::page_mark(host, "explorer", 60s).value_or(nullptr);
  if (!explorer.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the stroke or the reading place was not stored: " << failed.result.dump() << failed.stderr_text;
  }
  ASSERT_TRUE(input.hover(at(explorer)));
  ASSERT_TRUE(input.click(at(explorer)));
  // A mark without a position, sent once the name field has the focus. Return then goes to that
  // field and accepts the name it already holds.
  ASSERT_TRUE(test::page_mark(host, "name", 60s).has_value()) << "no name field";
  ASSERT_TRUE(input.key("Return"));
  const nlohmann::json paragraph = test::page_mark(host, "paragraph", 60s).value_or(nullptr);
  ASSERT_TRUE(paragraph.is_object()) << "no block editor";
  ASSERT_TRUE(input.hover(at(paragraph)));
  ASSERT_TRUE(input.click(at(paragraph)));
  // Sent after the page has seen the mouse button released on the block and the block focused.
  // Typed earlier, the slash could go to another element.
  ASSERT_TRUE(test::page_mark(host, "slash", 60s).has_value()) << "the click did not reach the block";
  ASSERT_TRUE(input.type("/"));
  if (!test::page_mark(host, "search", 60s).has_value()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "no slash menu: " << failed.result.dump() << failed.stderr_text;
  }
  ASSERT_TRUE(input.type("todo"));
  ASSERT_TRUE(input.key("Return"));
  ASSERT_TRUE(test::page_mark(host, "todo", 60s).has_value()) << "no to-do block";
  ASSERT_TRUE(input.type("buy milk"));
  // Marked when the stored text equals "buy milk" exactly, so a lost or doubled key press shows as
  // a missing mark here.
  const nlohmann::json send = test::page_mark(host, "send", 60s).value_or(nullptr);
  ASSERT_TRUE(send.is_object()) << "the to-do's text did not arrive";
  ASSERT_TRUE(input.hover(at(send)));
  ASSERT_TRUE(input.click(at(send)));

  // Before this mark the page has seen the card on the canvas, waited for its writes, set the
  // conversion's delay and gone back to the library. The second import therefore starts from the
  // main screen like the first.
  const nlohmann::json import2 = test::page_mark(host, "import2", 60s).value_or(nullptr);
  if (!import2.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the card did not come: " << failed.result.dump() << failed.stderr_text;
  }
  ASSERT_TRUE(input.hover(at(import2)));
  ASSERT_TRUE(input.click(at(import2)));
  ASSERT_TRUE(input.choose_file(home.root, "slides/deck.pptx"));

  // The page returns after waiting for the workspace writes and flushing the persistence, so the
  // second launch can count on everything being stored.
  test::PageRun first = test::finish_host(host, 120s);
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  // One drag has to give one stroke, not several pieces. The size is asserted before entry 0 is
  // read here and again in the second launch.
  ASSERT_EQ(made["strokes"].size(), 1u) << made.dump();
  // Asks for 20 of the 24 points sent, so a few pointer moves may be merged on the way while a
  // stroke cut short still fails.
  EXPECT_GE(made["strokes"][0]["points"].size(), 20u);
  ASSERT_EQ(made["block"]["blocks"].size(), 1u) << made.dump();
  EXPECT_EQ(made["block"]["blocks"][0]["type"], "todo");
  EXPECT_EQ(made["block"]["blocks"][0]["text"], "buy milk");
  ASSERT_EQ(made["block"]["quoteCards"].size(), 1u);
  EXPECT_NE(made["cardText"].get<std::string>().find("☐ buy milk"), std::string::npos) << made["cardText"];
  EXPECT_EQ(made["pdf"]["sourceType"], "pptx");
  // The page returns null when the resource has no hash of the original file, so a string here
  // means that one was recorded with the converted PDF.
  EXPECT_TRUE(made["pdf"]["original"].is_string());

  // Starts the host again on the same home with a script that needs no input from outside: it
  // reads the stored strokes, opens the DOCX and looks at what is painted.
  test::PageRun second = test::run_in_page(home, in_page(served, kSecondLaunch), 120s);
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  SCOPED_TRACE(back.dump());
  // The same id shows that this is the document of the first launch and not a new import.
  EXPECT_EQ(back["doc"], made["doc"]);
  ASSERT_EQ(back["rows"].size(), 1u);
  // The stroke is read back from storage, filtered to page 2's target, and has to be the very one
  // drawn before.
  EXPECT_EQ(back["rows"][0], made["strokes"][0]["id"]);
  EXPECT_EQ(back["readingPage"], 2);
  // The reading place is checked twice, as the stored number above and as the status pill on the
  // screen. The number of pages after the slash is left open.
  EXPECT_EQ(back["pill"].get<std::string>().rfind("第 2 / ", 0), 0u);
  // Counts the pixels of page 2 in the stroke's own colour, so the stroke has to be painted and
  // not merely stored. The page swallows its time-out while waiting for ink, so a blank page
  // arrives here as 0 and not as a script error.
  EXPECT_GT(back["ink"].get<int>(), 150);
  // Compares the whole block document as JSON, so the block, its text and its quote card all have
  // to come back unchanged.
  EXPECT_EQ(back["block"], made["block"]);
  // The page gives null when no card becomes visible, and get<std::string> would throw on that, so
  // the type is asserted first.
  ASSERT_TRUE(back["card"].is_string()) << "no card on the canvas";
  EXPECT_NE(back["card"].get<std::string>().find("☐ buy milk"), std::string::npos);
}

}  // namespace
}  // namespace velto
