// The PDF reader in the real host under Xvfb, from the library's main screen:
// the 1,000-page file comes in through the import button and WebKitGTK's file
// chooser (driven by XTest keys), opens from its card in the workspace view's
// pdf pane, goes to page 400 through the page box, where the pointer comes to
// rest, then to page 500, which takes the place of page 400 under it without
// being entered; pressed there and moved at once, page 500 mounts its drawing
// canvas on the press and keeps every sample of the stroke. A second launch
// finds the stroke row, the reader back on page 500 and the stroke painted on
// that page in the ink's colour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kFile = "numbered-1000.pdf";

std::string in_page(const std::string& body) {
  return test::app_store_prelude() + R"JS(
    const host = window.__VELTO_HOST__;
    const mark = (name, data) => host.invoke("probe_mark", { name, data });
    const visible = (el) => el.getClientRects().length > 0;
    const byText = (text, selector = "button") =>
      until(() => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && visible(el)), text);
    const screenBox = (el) => {
      const r = el.getBoundingClientRect();
      return { left: screenX + r.left, top: screenY + r.top, width: r.width, height: r.height };
    };
    const centreOf = (el) => {
      const b = screenBox(el);
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    };
    const frameOf = (n) => document.querySelector('.pdf-page-frame[data-page="' + n + '"]');
    const activePage = () => Number(document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page ?? 0);
    const pdfDoc = () => store().documents.find((d) => d.kind === "pdf" && d.title === )JS" +
         nlohmann::json(kFile).dump() + R"JS();
    // Opens the imported document's workspace from its library card.
    const openFromCard = async () => {
      const ws = pdfDoc().parentWorkspaceId;
      const title = store().documents.find((d) => d.id === ws).title;
      const card = await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the card");
      card.click();
      await until(() => store().hydratedWorkspaceIds.includes(ws), "the opened workspace");
      await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 1000", "the reader's page count", 2400);
      return ws;
    };
    // Pixels of the page's ink canvases within a few steps of the colour `hex`.
    const inkPixels = (frame, hex) => {
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let n = 0;
      for (const c of frame.querySelectorAll(".vel-canvas canvas")) {
        if (!c.width || !c.height) continue;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] < 200) continue;
          if (want.every((v, k) => Math.abs(data[i + k] - v) <= 24)) n++;
        }
      }
      return n;
    };
  )JS" + body;
}

// The first launch: the import, the card, the page box and the stroke, each
// step waiting for the test's input from outside.
const char* const kFirstLaunch = R"JS(
  await mark("import", centreOf(await byText("导入资料")));
  const choice = await until(() =>
    [...document.querySelectorAll(".vel-pdf-mode-choice")].find((b) => b.textContent.includes("仅编辑 PDF")),
    "the PDF open-mode choice", 4800);
  choice.click();
  const imported = await until(() => pdfDoc(), "the imported PDF", 2400);
  await until(() => store().activeTabId === imported.parentWorkspaceId, "the imported workspace");
  (await until(() => document.querySelector('[aria-label="返回书架"]'), "the way back")).click();
  await until(() => store().activeTabId === null, "the library");
  await openFromCard();
  const box = await until(() => document.querySelector(".pdf-page-box input"), "the page box");
  // The pen box comes over the reader and the page box moves out of its way: clicked once it rests.
  await until(() => document.querySelector(".vel-pen-box"), "the pen box");
  let lastBox = "";
  let sameBox = 0;
  await until(() => {
    const now = JSON.stringify(screenBox(box));
    sameBox = now === lastBox ? sameBox + 1 : 0;
    lastBox = now;
    return sameBox >= 12;
  }, "the page box to rest", 2400);
  let clicked = false;
  box.addEventListener("mouseup", () => (clicked = true), { once: true });
  await mark("pagebox", centreOf(box));
  // WebKit hands keys on before a click it still holds: the test types once the click is in.
  await until(() => clicked && document.activeElement === box, "the click into the page box", 2400);
  await mark("typing");
  // Where page n sits once it and its neighbours are painted (so measured)
  // and it has kept its place for half a second.
  const painted = (n) => !frameOf(n) || frameOf(n).querySelector(".pdf-raster-host canvas");
  const settled = async (n) => {
    await until(() => activePage() === n, "page " + n, 2400).catch((error) => {
      throw new Error(error.message + " (the page box holds " + JSON.stringify(box.value) + ")");
    });
    let last = "";
    let same = 0;
    return until(() => {
      const found = [n - 1, n, n + 1].every(painted) && frameOf(n)?.querySelector(".pdf-page-sheet");
      const now = found ? JSON.stringify(screenBox(found)) : "";
      same = now && now === last ? same + 1 : 0;
      last = now;
      return same >= 20 ? found : null;
    }, "page " + n + " to settle", 2400);
  };
  // Page 400 first: the pointer comes to rest on it, and page 500 (of the same
  // size) then takes its place under the resting pointer, never entered.
  await mark("sheet400", screenBox(await settled(400)));
  await until(() => frameOf(400).querySelector(".vel-canvas"), "page 400 entered by the pointer", 2400);
  await mark("retype");
  const sheet = await settled(500);
  if (frameOf(500).querySelector(".vel-canvas")) throw new Error("page 500 has its canvas before the press");
  let canvasAtPress = null;
  window.addEventListener("pointerdown", () => (canvasAtPress ??= !!frameOf(500).querySelector(".vel-canvas")), { capture: true, once: true });
  await mark("sheet", screenBox(sheet));
  const target = "pdf-page:" + pdfDoc().id + ":500";
  await until(() => (store().strokesByTarget[target] ?? []).length > 0, "the stroke", 2400);
  await store().waitForWorkspaceWrites();
  // The reading place is written half a second after the page settles.
  await until(() => pdfDoc().readingState?.page === 500, "the reading place", 2400).catch((error) => {
    throw new Error(error.message + " (stored: " + JSON.stringify(pdfDoc().readingState ?? null) + ")");
  });
  await flushPersistence();
  return { doc: pdfDoc().id, pageBox: box.value, canvasAtPress, strokes: store().strokesByTarget[target] };
)JS";

// The second launch: back into the workspace unless the start reopened it,
// then the reader's page, the stored row and the ink on page 500.
const char* const kSecondLaunch = R"JS(
  const doc = pdfDoc().id;
  if (store().activeTabId !== pdfDoc().parentWorkspaceId) await openFromCard();
  await until(() => document.querySelector(".pdf-page-count")?.textContent === "/ 1000", "the reader", 2400);
  await until(() => activePage() === 500, "page 500", 2400);
  const target = "pdf-page:" + doc + ":500";
  const rows = (await readAll("strokes")).filter((s) => s.targetId === target);
  const colour = rows[0]?.brush?.color ?? "";
  // The page's ink paints off the page thread: wait for it, up to a point.
  let ink = 0;
  try {
    await until(() => (ink = frameOf(500) && colour ? inkPixels(frameOf(500), colour) : 0) > 0, "the ink", 1200);
  } catch {}
  return {
    doc,
    activePage: activePage(),
    pageBox: document.querySelector(".pdf-page-box input")?.value ?? null,
    readingPage: pdfDoc().readingState?.page ?? null,
    rows: rows.map((r) => ({ id: r.id, points: (r.points ?? []).length })),
    colour,
    ink,
  };
)JS";

std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

TEST(HostPdfReader, APdfImportedThroughTheFileChooserKeepsItsPage500InkAndPlaceAfterARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  const fs::path fixtures = home.root / "fixtures";
  test::capture({(test::source_root() / "node_modules/.bin/tsx").string(),
                 (test::source_root() / "web/pdf/testSupport/pdfFixtures.ts").string(), fixtures.string()});
  ASSERT_TRUE(fs::exists(fixtures / kFile)) << "the fixture was not made";
  // Alone in a folder of the home whose name starts like nothing else there:
  // the chooser's location field then never opens its completion list, which
  // drops keys under a bare X server.
  fs::create_directories(home.root / "upload");
  fs::rename(fixtures / kFile, home.root / "upload" / kFile);
  const std::string typed = std::string("upload/") + kFile;

  test::StartedHost host = test::start_host(home, in_page(kFirstLaunch));
  const nlohmann::json import = test::page_mark(host, "import", 90s).value_or(nullptr);
  ASSERT_TRUE(import.is_object()) << test::read_text(host.child.stderr_path);
  test::PageInput input(host);
  ASSERT_TRUE(input.hover(at(import)));
  ASSERT_TRUE(input.click(at(import)));
  // WebKitGTK's chooser: to the home folder, then the file's path there in its location field.
  ASSERT_TRUE(input.choose_file(home.root, typed));

  const nlohmann::json box = test::page_mark(host, "pagebox", 120s).value_or(nullptr);
  if (!box.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the reader did not open: " << failed.result.dump() << failed.stderr_text;
  }
  // A click into the page box, the page typed, Return.
  ASSERT_TRUE(input.hover(at(box)));
  ASSERT_TRUE(input.click(at(box)));
  ASSERT_TRUE(test::wait_for_file(host.out.string() + ".typing", 60s)) << "the click did not reach the page box";
  ASSERT_TRUE(input.type("400"));
  ASSERT_TRUE(input.key("Return"));
  const nlohmann::json sheet400 = test::page_mark(host, "sheet400", 120s).value_or(nullptr);
  if (!sheet400.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the reader did not reach page 400: " << failed.result.dump() << failed.stderr_text;
  }
  const double left = sheet400["left"].get<double>(), top = sheet400["top"].get<double>();
  std::vector<std::pair<int, int>> zigzag;
  for (int i = 0; i < 24; i++)
    zigzag.emplace_back(static_cast<int>(left + 60 + i * 6), static_cast<int>(top + 120 + (i % 2 == 0 ? 0 : 40)));
  // The pointer rests where the stroke begins; the page box keeps the keys.
  ASSERT_TRUE(input.hover(zigzag.front()));
  ASSERT_TRUE(test::page_mark(host, "retype", 60s)) << "page 400 was not entered";
  ASSERT_TRUE(input.chord({"Control_L"}, "a"));
  ASSERT_TRUE(input.type("500"));
  ASSERT_TRUE(input.key("Return"));

  const nlohmann::json sheet = test::page_mark(host, "sheet", 120s).value_or(nullptr);
  if (!sheet.is_object()) {
    test::PageRun failed = test::finish_host(host, 10s);
    FAIL() << "the reader did not reach page 500: " << failed.result.dump() << failed.stderr_text;
  }
  ASSERT_EQ(sheet["left"], sheet400["left"]);
  ASSERT_EQ(sheet["top"], sheet400["top"]);
  // Pressed where the pointer rests, on a page that has no canvas yet, and
  // moved at once: the page mounts its canvas on the press and keeps every sample.
  ASSERT_TRUE(input.press(zigzag.front()));
  for (const auto& point : zigzag) ASSERT_TRUE(input.move(point));
  ASSERT_TRUE(input.release());

  test::PageRun first = test::finish_host(host, 120s);
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const auto& made = first.result;
  ASSERT_FALSE(made.contains("probeError")) << made.dump();
  EXPECT_EQ(made["pageBox"], "500");
  EXPECT_EQ(made["canvasAtPress"], false) << "the press did not land on a page without its canvas";
  ASSERT_EQ(made["strokes"].size(), 1u) << made.dump();
  const auto& stroke = made["strokes"][0];
  // Every sample, the press's first: the zigzag's 24 corners in order.
  const auto& points = stroke["points"];
  ASSERT_EQ(points.size(), zigzag.size()) << points.dump();
  for (std::size_t i = 1; i < points.size(); i++) {
    EXPECT_NEAR(points[i]["x"].get<double>() - points[0]["x"].get<double>(), 6.0 * i, 1.0) << i;
    EXPECT_NEAR(points[i]["y"].get<double>() - points[0]["y"].get<double>(), i % 2 == 0 ? 0 : 40, 1.0) << i;
  }

  test::PageRun second = test::run_in_page(home, in_page(kSecondLaunch), 120s);
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& back = second.result;
  ASSERT_FALSE(back.contains("probeError")) << back.dump();
  SCOPED_TRACE(back.dump());
  EXPECT_EQ(back["doc"], made["doc"]);
  ASSERT_EQ(back["rows"].size(), 1u);
  EXPECT_EQ(back["rows"][0]["id"], stroke["id"]);
  EXPECT_EQ(back["rows"][0]["points"], stroke["points"].size());
  EXPECT_EQ(back["colour"], stroke["brush"]["color"]);
  EXPECT_EQ(back["activePage"], 500);
  EXPECT_EQ(back["pageBox"], "500");
  EXPECT_EQ(back["readingPage"], 500);
  // A 3.5 px line zigzagging some 170 px: hundreds of pixels of its colour.
  EXPECT_GT(back["ink"].get<int>(), 150);
}

}  // namespace
}  // namespace velto
