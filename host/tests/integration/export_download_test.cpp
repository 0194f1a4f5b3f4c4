// Export as a user takes it in the real window under Xvfb, every step by XTest:
// a new workspace from the library, a stroke on its canvas, Ctrl+E, "高清画布",
// PDF, "导出". The file lands in the download folder at once, without a dialog;
// a second export leaves a second file beside the first. And a PDF workspace's
// organizer, two pages ticked, "导出选中页（2）", "导出": a PDF of those two pages;
// a note page inserted there and ticked exports as that A4 page, not the PDF's
// second page.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/process.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

// Page and test take turns. The page calls `mark` with a name and a screen position, the test
// waits for that name and acts there, and the page waits for the effect before it sets the next
// mark. The "drawn" marks carry no position because a key chord answers them. "exported" hands
// over the title that the file names are built from, and the script then stays alive until Escape
// tells it that the files have been checked.
const char* const kScript = R"JS(
  mark("new", centreOf(await byText("新建工作区")));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace", 4800);
  const board = "board:" + ws;
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.45 });
  await until(() => (store().strokesByTarget[board] ?? []).length === 1, "the stroke", 4800);
  const title = store().documents.find((d) => d.id === ws).title;
  for (const round of [1, 2]) {
    mark("drawn" + round);
    const dialog = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("高清画布")), "the export dialog", 4800);
    await settled();
    const pdf = [...dialog.querySelectorAll("label")].find((l) => l.textContent.trim() === "PDF");
    mark("pdf" + round, centreOf(pdf));
    await until(() => pdf.querySelector("input").checked, "PDF chosen", 4800);
    const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "导出");
    mark("export" + round, centreOf(button));
    await until(() => !document.querySelector("dialog[open]"), "the dialog to close", 4800);
  }
  let done = false;
  addEventListener("keydown", (e) => { if (e.key === "Escape") done = true; });
  mark("exported", { title });
  await until(() => done, "the files checked", 4800);
  return { title };
)JS";

// Marks carry fractional screen positions, while the input calls take whole pixels: 412.5 becomes
// 413. The mark must hold both `x` and `y`, so this is not for marks such as "exported".
Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Directory order is unspecified, so the paths are sorted to let callers index them. The folder
// must exist, or the iterator throws. Files still being written are listed too.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Waits until `file` is a whole PDF (WebKit may still be writing it).
bool sound_pdf(const fs::path& file) {
  // Up to 200 tries, 100 ms apart: about twenty seconds plus the time qpdf itself takes.
  for (int i = 0; i < 200; i++) {
    try {
      // `capture` throws when the check fails. A file cut short is therefore taken as not ready
      // yet, and only running out of tries makes it unsound.
      test::capture({"/usr/bin/qpdf", "--check", file.string()});
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  return false;
}

// Dark pixels of the first page rastered by pdftoppm.
int dark_pixels(const fs::path& pdf, const fs::path& stem) {
  // At 72 dpi one pixel is one PDF point. `-singlefile` writes just `stem.ppm`, with no page
  // number added to the name, which is the file opened next.
  test::capture({"/usr/bin/pdftoppm", "-r", "72", "-singlefile", pdf.string(), stem.string()});
  std::ifstream in(stem.string() + ".ppm", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header of a binary PPM ends with the maximum value and a newline. In "P6\n595 842\n255\n"
  // the match is at byte 11, so the pixels start at byte 15, four further on. A file without it
  // counts as having no dark pixels.
  std::size_t offset = data.find("255\n");
  if (offset == std::string::npos) return 0;
  int dark = 0;
  // Three bytes to a pixel; the bound on `i + 2` leaves out an incomplete last one.
  for (std::size_t i = offset + 4; i + 2 < data.size(); i += 3) {
    // Where plain char is signed, a white byte of 255 would read as -1 and pass the test for dark.
    auto c = [&](std::size_t k) { return static_cast<unsigned char>(data[i + k]); };
    // All three channels must be low, so a strong colour such as pure red does not count.
    if (c(0) < 100 && c(1) < 100 && c(2) < 100) dark++;
  }
  return dark;
}

TEST(HostExport, CanvasPdfLandsInTheDownloadFolderAndASecondExportKeepsTheFirst) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // The folder has a non-ASCII name, so the export also has to cope with one in its path.
  const fs::path downloads = home.root / "下载";
  fs::create_directories(downloads);
  test::HostOptions options;
  options.env["XDG_DOWNLOAD_DIR"] = downloads.string();
  // `kScript` uses names it does not define, such as `store` and `centreOf`, so the helper texts
  // have to come before it.
  const std::string script =
      test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() + kScript;
  test::StartedHost host = test::start_host(home, script, options);
  test::PageInput input(host);
  nlohmann::json at_mark;
  // Keeps the mark in `at_mark` and returns whether it came, so that ASSERT_TRUE can stop the test
  // before a null mark is used as a position. Each call overwrites the one before.
  auto when = [&](const std::string& name) {
    at_mark = test::next_mark(host, name);
    return !at_mark.is_null();
  };

  ASSERT_TRUE(when("new"));
  ASSERT_TRUE(input.hover(at(at_mark)));
  ASSERT_TRUE(input.click(at(at_mark)));
  ASSERT_TRUE(when("canvas"));
  const auto [cx, cy] = at(at_mark);
  std::vector<Point> zigzag;
  // Seventeen points, 12 pixels apart and alternately 0 and 24 down: (cx, cy), (cx+12, cy+24), and
  // so on to (cx+192, cy). They are drawn in one drag because the script waits for exactly one
  // stroke in the store.
  for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + (i % 2) * 24);
  ASSERT_TRUE(input.hover(zigzag.front()));
  ASSERT_TRUE(input.drag(zigzag));
  for (const std::string round : {"1", "2"}) {
    ASSERT_TRUE(when("drawn" + round));
    // The mark makes this moment right: in round 1 the stroke is already in the store, and in
    // round 2 the first export dialog has closed. An earlier chord could export an empty canvas or
    // reach the old dialog.
    ASSERT_TRUE(input.chord({"Control_L"}, "e"));
    for (const std::string step : {"pdf", "export"}) {
      ASSERT_TRUE(when(step + round)) << step << " in round " << round;
      ASSERT_TRUE(input.hover(at(at_mark)));
      ASSERT_TRUE(input.click(at(at_mark)));
    }
  }
  ASSERT_TRUE(when("exported"));
  const std::string title = at_mark["title"].get<std::string>();

  std::vector<fs::path> saved;
  // Waits up to twenty seconds for two names to appear. Whether the files are complete is left to
  // `sound_pdf`.
  for (int i = 0; i < 200 && saved.size() < 2; i++) {
    std::this_thread::sleep_for(100ms);
    saved = files_in(downloads);
  }
  ASSERT_EQ(saved.size(), 2u) << "downloads saved: " << saved.size();
  // The second export sorts first: after the common title, the space in " (2).pdf" comes before
  // the dot in ".pdf".
  EXPECT_EQ(saved[0].filename().string(), title + " (2).pdf");
  EXPECT_EQ(saved[1].filename().string(), title + ".pdf");
  for (const fs::path& file : saved) {
    ASSERT_TRUE(sound_pdf(file)) << file << " is not a sound PDF";
    // The raster goes into the home folder, so the download folder keeps only the exports, and the
    // differing stems keep the two images apart. A blank page would give 0.
    EXPECT_GT(dark_pixels(file, home.root / file.stem()), 100) << file << " does not show the stroke";
  }
  // Nothing was put beside them, in the home folder either.
  EXPECT_FALSE(fs::exists(home.root / (title + ".pdf")));

  // Releases the script's last wait. Without it the script would not return, and `finish_host`
  // would have no normal end to wait for.
  ASSERT_TRUE(input.key("Escape"));
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
}

// The PDF comes in through the store (the chooser has its own test); every
// step after it is the user's, by XTest.
const char* const kPagesScript = R"JS(
  const bytes = Uint8Array.from(atob(PDF_BASE64), (c) => c.charCodeAt(0));
  const root = await store().importDocumentAsWorkspace(
    { kind: "pdf", title: "讲义.pdf", blob: new Blob([bytes], { type: "application/pdf" }) },
    { mode: "workspace" },
  );
  store().openTab(root.id);
  await until(() => document.querySelector(".pdf-page-frame"), "the reader", 4800);
  await settled();
  mark("organizer", centreOf(await byText("页面管理")));
  const box = (n) => document.querySelector('input[aria-label="选择第 ' + n + ' 页"]');
  for (const n of [2, 4]) {
    await until(() => box(n) && visible(box(n)), "page " + n + " in the organizer", 4800);
    await settled();
    mark("tick" + n, centreOf(box(n)));
    await until(() => box(n).checked, "page " + n + " ticked", 4800);
  }
  mark("selected", centreOf(await byText("导出选中页（2）")));
  const dialog = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("选中的 2 页")), "the export dialog", 4800);
  await settled();
  mark("export", centreOf([...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "导出")));
  await until(() => !document.querySelector("dialog[open]") || !document.body.contains(dialog) || !dialog.open, "the dialog to close", 4800);
  let done = false;
  addEventListener("keydown", (e) => { if (e.key === "Escape") done = true; });
  mark("exported");
  await until(() => done, "the file checked", 4800);
  return {};
)JS";

// Opens the first `pages` pages of the numbered fixture in the real window, clicks the
// script's marks in order, and hands the one PDF saved in the download folder to `check`.
void export_from_organizer(int pages, const char* page_script, const std::vector<std::string>& steps,
                           const std::function<void(const fs::path&)>& check) {
  // A failed ASSERT returns from this helper only, not from the test that called it, so callers
  // should do nothing afterwards that relies on success. These macros also need a void function,
  // which is why the saved file goes to `check` and is not returned.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  const fs::path downloads = home.root / "下载";
  fs::create_directories(downloads);
  const fs::path fixtures = home.root / "fixtures";
  // The fixtures are generated on each run by the web code's own script, so the source tree and
  // its node modules must be present.
  test::capture({(test::source_root() / "node_modules/.bin/tsx").string(),
                 (test::source_root() / "web/pdf/testSupport/pdfFixtures.ts").string(), fixtures.string()});
  const fs::path source = home.root / "source.pdf";
  // Builds the source from nothing but the wanted pages: for `pages` of 5 the range is "1-5".
  test::capture({"/usr/bin/qpdf", "--empty", "--pages", (fixtures / "numbered-120.pdf").string(),
                 "1-" + std::to_string(pages), "--", source.string()});
  // `-w0` keeps the base64 on one line, with no line breaks inside the text that the page decodes.
  const std::string pdf = test::capture({"/usr/bin/base64", "-w0", source.string()});
  test::HostOptions options;
  options.env["XDG_DOWNLOAD_DIR"] = downloads.string();
  // `PDF_BASE64` is declared before `page_script`, which reads it in its first statement. `dump()`
  // supplies the quotes that make the text a JavaScript literal.
  const std::string script = test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() +
                             "const PDF_BASE64 = " + nlohmann::json(pdf).dump() + ";\n" + page_script;
  test::StartedHost host = test::start_host(home, script, options);
  test::PageInput input(host);
  // `steps` must name the marks in the order the script sets them, because the script does not go
  // on until each click has had its effect. "exported" is not among them: it has no position to
  // click.
  for (const std::string& step : steps) {
    const nlohmann::json place = test::next_mark(host, step);
    ASSERT_FALSE(place.is_null()) << step;
    ASSERT_TRUE(input.hover(at(place))) << step;
    ASSERT_TRUE(input.click(at(place))) << step;
  }
  ASSERT_FALSE(test::next_mark(host, "exported").is_null());

  std::vector<fs::path> saved;
  // Stops at the first file; the assertion after it then requires that there is just one.
  for (int i = 0; i < 200 && saved.empty(); i++) {
    std::this_thread::sleep_for(100ms);
    saved = files_in(downloads);
  }
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(sound_pdf(saved[0]));
  check(saved[0]);

  ASSERT_TRUE(input.key("Escape"));
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
}

// Pages 2 and 4 are not neighbours, so an export of the range between them would bring in page 3
// and fail.
TEST(HostExport, TheOrganizersTickedPagesLandInTheDownloadFolderAsAPdfOfThosePages) {
  export_from_organizer(5, kPagesScript, {"organizer", "tick2", "tick4", "selected", "export"},
                        [](const fs::path& saved) {
                          EXPECT_EQ(saved.filename().string(), "讲义.pdf");
                          const std::string info = test::capture({"/usr/bin/pdfinfo", saved.string()});
                          // The newline after the count keeps a number such as 25 from matching.
                          EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
                          const std::string text = test::capture({"/usr/bin/pdftotext", saved.string(), "-"});
                          EXPECT_NE(text.find("Page 2"), std::string::npos) << text;
                          EXPECT_NE(text.find("Page 4"), std::string::npos) << text;
                          // The newline after "Page 1" keeps it from matching a longer number such
                          // as "Page 12".
                          for (const char* other : {"Page 1\n", "Page 3", "Page 5"})
                            EXPECT_EQ(text.find(other), std::string::npos) << text;
                        });
}

// The organizer inserts a note page after page 1; page 2 is then that note page.
const char* const kNotePageScript = R"JS(
  const bytes = Uint8Array.from(atob(PDF_BASE64), (c) => c.charCodeAt(0));
  const root = await store().importDocumentAsWorkspace(
    { kind: "pdf", title: "讲义.pdf", blob: new Blob([bytes], { type: "application/pdf" }) },
    { mode: "workspace" },
  );
  store().openTab(root.id);
  await until(() => document.querySelector(".pdf-page-frame"), "the reader", 4800);
  await settled();
  mark("organizer", centreOf(await byText("页面管理")));
  const pdf = () => store().documents.find((d) => d.kind === "pdf" && d.title === "讲义.pdf");
  await settled();
  mark("insert", centreOf(await byText("在第 1 页后插入")));
  await until(() => (pdf()?.virtualPages ?? []).length === 1, "the note page", 4800);
  const box = () => document.querySelector('input[aria-label="选择第 2 页"]');
  await until(() => box() && visible(box()), "page 2 in the organizer", 4800);
  await settled();
  mark("tick2", centreOf(box()));
  await until(() => box().checked, "page 2 ticked", 4800);
  mark("selected", centreOf(await byText("导出选中页（1）")));
  const dialog = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("选中的 1 页")), "the export dialog", 4800);
  await settled();
  mark("export", centreOf([...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "导出")));
  await until(() => !document.body.contains(dialog) || !dialog.open, "the dialog to close", 4800);
  let done = false;
  addEventListener("keydown", (e) => { if (e.key === "Escape") done = true; });
  mark("exported");
  await until(() => done, "the file checked", 4800);
  return {};
)JS";

// After the insertion the organizer's order is page 1, the note, then the PDF's pages 2 and 3. An
// export that took the ticked position for a page number of the PDF would give the page that reads
// "Page 2".
TEST(HostExport, AnInsertedNotePageTickedInTheOrganizerExportsAsThatPage) {
  export_from_organizer(3, kNotePageScript, {"organizer", "insert", "tick2", "selected", "export"},
                        [](const fs::path& saved) {
                          const std::string info = test::capture({"/usr/bin/pdfinfo", saved.string()});
                          EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
                          // A4 in points: 210 mm / 25.4 × 72 = 595.28, and 297 mm gives 841.89.
                          EXPECT_NE(info.find("595.28 x 841.89"), std::string::npos) << info;
                          const std::string text = test::capture({"/usr/bin/pdftotext", saved.string(), "-"});
                          // The fixture's pages carry their number as text, so a page without the
                          // word "Page" did not come from the PDF.
                          EXPECT_EQ(text.find("Page"), std::string::npos) << text;
                        });
}

}  // namespace
}  // namespace velto
