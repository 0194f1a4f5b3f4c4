// Full-text search in the real host under Xvfb, from the library's main
// screen: a PDF printed by headless Chromium comes in through "导入资料" and
// WebKitGTK's file chooser, opens from its card, and in the workspace Ctrl+K
// and a Chinese word typed key by key find its page 3; Return takes the
// reader there with the hit's box. In the library "全局搜索" finds it too,
// Ctrl+F in the filter field types into it and Ctrl+K there opens the palette.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used as the file's name on disk, as the end of the path given to the chooser and as the title by
// which the script finds the imported document, so that title has to keep the extension.
const char* const kFile = "mechanics.pdf";
// What page 3 alone holds (web/library/testSupport/searchPdf.mjs).
const char* const kChineseWord = "拉格朗日";
// Differs from the first word, so text left over from the first search could not pass for the
// second one being typed.
const char* const kLatinWord = "Euler";

// The page's half of a conversation with the test below. Each mark says that the page has reached
// a point, and some carry the screen position to click; the page then waits for the effect of the
// real input before it goes on. The marks have to come in the order in which the test asks for
// them. FILE, WORD and LATIN are not defined here: the test puts them in front.
const char* const kScript = R"JS(
  const host = window.__VELTO_HOST__;
  const mark = (name, data) => host.invoke("probe_mark", { name, data });
  const visible = (el) => el.getClientRects().length > 0;
  const byText = (text, selector = "button") =>
    until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim().startsWith(text) && visible(el)), text);
  const centreOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: screenX + r.left + r.width / 2, y: screenY + r.top + r.height / 2 };
  };
  const palette = () => document.querySelector('[role="dialog"][aria-label="搜索与命令"]');
  const field = () => palette()?.querySelector('input[aria-label="搜索文档和内容"]');
  const pdfHit = () => palette()?.querySelector('[role="option"][data-group="pdf-text"]');
  const activePage = () => Number(document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page ?? 0);
  const pdfDoc = () => store().documents.find((d) => d.kind === "pdf" && d.title === FILE);

  await mark("import", centreOf(await byText("导入资料")));
  (await until(() => [...document.querySelectorAll(".vel-pdf-mode-choice")].find((b) => b.textContent.includes("新建工作区")),
    "the PDF open-mode choice", 4800)).click();
  const imported = await until(() => pdfDoc(), "the imported PDF", 2400);
  await until(() => store().activeTabId === imported.parentWorkspaceId, "the imported workspace");
  (await until(() => document.querySelector('[aria-label="返回书架"]'), "the way back")).click();
  await until(() => store().activeTabId === null, "the library");
  const title = store().documents.find((d) => d.id === imported.parentWorkspaceId).title;
  await mark("card", centreOf(await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the card")));
  await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 4", "the reader", 2400);
  await until(() => document.querySelector('.pdf-page-frame[data-page="1"] .pdf-raster-host canvas'), "page 1 painted", 2400);
  await mark("workspace");

  await until(() => field() && document.activeElement === field(), "the palette's field", 2400);
  await mark("palette");
  await until(() => field().value === WORD, "the typed word", 2400).catch((error) => {
    throw new Error(error.message + " (the field holds " + JSON.stringify(field().value) + ")");
  });
  const hit = await until(() => pdfHit(), "a PDF text hit", 2400);
  const preview = palette().querySelector(".vel-spotlight-preview");
  const found = {
    location: hit.querySelector(".vel-spotlight-option-meta")?.textContent,
    marked: preview.querySelector("mark")?.textContent ?? "",
    previewMeta: preview.querySelector(".vel-spotlight-preview-meta")?.textContent,
  };
  const pulses = [];
  new MutationObserver(() => {
    for (const el of document.querySelectorAll(".pdf-page-pulse")) {
      pulses.push({ page: Number(el.closest(".pdf-page-frame")?.dataset.page), width: parseFloat(el.style.width) || 0 });
    }
  }).observe(document.body, { childList: true, subtree: true });
  await mark("hit", found);

  await until(() => !palette(), "the palette to close", 2400);
  await until(() => activePage() === 3, "page 3", 2400);
  await until(() => pulses.some((p) => p.page === 3 && p.width > 20), "the hit's box on page 3", 2400);
  const reader = { page: activePage(), box: pulses.find((p) => p.page === 3) };

  (await until(() => document.querySelector('[aria-label="返回书架"]'), "the way back")).click();
  await until(() => store().activeTabId === null, "the library");
  await mark("global", centreOf(await byText("全局搜索")));
  await until(() => field() && document.activeElement === field(), "the palette from the library", 2400);
  await mark("global-palette");
  await until(() => field().value === LATIN, "the typed word in the library", 2400);
  const libraryHit = await until(() => pdfHit(), "a PDF text hit in the library", 2400);
  const library = { location: libraryHit.querySelector(".vel-spotlight-option-meta")?.textContent };
  await mark("library-hit");

  await until(() => !palette(), "Escape to close the palette", 2400);
  const filter = await until(() => document.querySelector('input[aria-label="筛选书架"]'), "the filter field");
  let clicked = false;
  filter.addEventListener("mouseup", () => (clicked = true), { once: true });
  await mark("filter", centreOf(filter));
  await until(() => clicked && document.activeElement === filter, "the click into the filter", 2400);
  await mark("filter-focused");
  await until(() => filter.value === "x", "the filter's text", 2400);
  const afterCtrlF = { palette: Boolean(palette()), value: filter.value };
  await mark("filter-typed");
  await until(() => palette(), "Ctrl+K in the filter field", 2400);
  return { found, reader, library, afterCtrlF, paletteFromFilter: Boolean(palette()) };
)JS";

// centreOf has already added screenX and screenY, so these are screen positions that only need
// rounding. With screenX 0, left 100 and width 45 the centre is 122.5, which lround makes 123.
std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Page and test take turns: step blocks until the page's mark, the test sends real input, and the
// page checks the effect before its next mark. Keys are held back until a mark shows that the
// target has focus, so they cannot land elsewhere. A step that fails ends the test at once, since
// the page would otherwise wait for input that never comes.
TEST(HostSearchPalette, CtrlKFindsAWordOfAnImportedPdfsPage3AndReturnTakesTheReaderThere) {
  // Asked before the PDF is printed and the host started, so a build without the chunk fails early
  // and with its reason.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // Alone in a folder whose name starts like nothing else in the home (the chooser's completion).
  fs::create_directories(home.root / "upload");
  const fs::path pdf = home.root / "upload" / kFile;
  // The tool's output is dropped; the file's existence, checked next, is what counts as success.
  test::capture({(test::source_root() / "node_modules/.bin/tsx").string(),
                 (test::source_root() / "web/library/testSupport/searchPdf.mjs").string(), pdf.string()});
  ASSERT_TRUE(fs::exists(pdf)) << "the printed PDF was not made";

  // dump() gives quoted strings that are valid JS literals as well, so the file name and the
  // Chinese word go in without escaping by hand.
  const std::string script = test::app_store_prelude() + "const FILE = " + nlohmann::json(kFile).dump() +
                             ", WORD = " + nlohmann::json(kChineseWord).dump() +
                             ", LATIN = " + nlohmann::json(kLatinWord).dump() + ";\n" + kScript;
  test::StartedHost host = test::start_host(home, script);
  // Waits up to 120 s for a mark. If none comes, the host is finished here to get its result and
  // stderr into the failure message, and the empty optional lets the caller's ASSERT_TRUE end the
  // test. ADD_FAILURE is used because the ASSERT macros return void and so do not fit a lambda
  // that returns a value.
  auto step = [&](const std::string& name) {
    std::optional<nlohmann::json> got = test::page_mark(host, name, 120s);
    if (!got) {
      test::PageRun failed = test::finish_host(host, 10s);
      ADD_FAILURE() << "the page never reached " << name << ": " << failed.result.dump() << failed.stderr_text;
    }
    return got;
  };

  const auto import = step("import");
  ASSERT_TRUE(import);
  test::PageInput input(host);
  ASSERT_TRUE(input.hover(at(*import)));
  ASSERT_TRUE(input.click(at(*import)));
  // The path is relative to home.root and comes to upload/mechanics.pdf.
  ASSERT_TRUE(input.choose_file(home.root, std::string("upload/") + kFile));

  // Between import and card the page acts alone: it picks the new-workspace choice, waits for the
  // document and goes back to the library, so no input is due until the card's position arrives.
  const auto card = step("card");
  ASSERT_TRUE(card);
  ASSERT_TRUE(input.hover(at(*card)));
  ASSERT_TRUE(input.click(at(*card)));
  // This mark comes only after page 1 is painted and the count reads 4 pages, so the shortcut
  // meets a loaded reader.
  ASSERT_TRUE(step("workspace"));
  ASSERT_TRUE(input.chord({"Control_L"}, "k"));
  ASSERT_TRUE(step("palette"));
  // The page waits for the field to hold exactly this word; a lost or doubled key shows up in its
  // error together with what the field held.
  ASSERT_TRUE(input.type(kChineseWord));
  const auto hit = step("hit");
  ASSERT_TRUE(hit);
  // The page starts its MutationObserver before it marks hit. Boxes that Return brings up are thus
  // recorded even if they are gone again when the page looks for them; a Return sent before that
  // mark could be missed.
  ASSERT_TRUE(input.key("Return"));

  const auto global = step("global");
  ASSERT_TRUE(global);
  ASSERT_TRUE(input.hover(at(*global)));
  ASSERT_TRUE(input.click(at(*global)));
  ASSERT_TRUE(step("global-palette"));
  ASSERT_TRUE(input.type(kLatinWord));
  ASSERT_TRUE(step("library-hit"));
  // The page looks for the filter field only once the palette has closed, so the position it sends
  // next is not taken with the palette still open.
  ASSERT_TRUE(input.key("Escape"));

  const auto filter = step("filter");
  ASSERT_TRUE(filter);
  ASSERT_TRUE(input.hover(at(*filter)));
  ASSERT_TRUE(input.click(at(*filter)));
  // Needs both the mouse button's release over the field and the field's focus, so the chord that
  // follows goes to the filter.
  ASSERT_TRUE(step("filter-focused"));
  // The page waits for the value to be exactly x: had the chord typed an f, or moved the focus
  // away, that would never come true.
  ASSERT_TRUE(input.chord({"Control_L"}, "f"));
  ASSERT_TRUE(input.type("x"));
  ASSERT_TRUE(step("filter-typed"));
  ASSERT_TRUE(input.chord({"Control_L"}, "k"));

  // The last chord has no mark of its own; the script returns once the palette is open, and this
  // wait covers it.
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  // Adds the whole result to each failure below, so the single checks need no message.
  SCOPED_TRACE(result.dump());
  EXPECT_EQ(result["found"]["location"], "P.3");
  EXPECT_EQ(result["found"]["previewMeta"], "PDF 正文 · P.3");
  // The printed font maps 日 to the Kangxi radical ⽇, which folds to 日: the mark is the text as printed.
  const std::string marked = result["found"]["marked"].get<std::string>();
  EXPECT_TRUE(marked == kChineseWord || marked == "拉格朗⽇") << marked;
  EXPECT_EQ(result["reader"]["page"], 3);
  // The script records a box without a usable width as 0, so the bound tells a drawn box from an
  // empty one.
  EXPECT_GT(result["reader"]["box"]["width"].get<double>(), 20.0);
  EXPECT_EQ(result["library"]["location"], "P.3");
  EXPECT_EQ(result["afterCtrlF"]["palette"], false);
  EXPECT_EQ(result["afterCtrlF"]["value"], "x");
  EXPECT_EQ(result["paletteFromFilter"], true);
}

}  // namespace
}  // namespace velto
