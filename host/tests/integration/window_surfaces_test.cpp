// The main screen's floating surfaces in the real host under Xvfb: a PDF
// dropped on the shell opens as a new workspace; XTest opens the top bar's
// "布局" popover over the panes, where WebKitGTK must find the popover at its
// own centre, and clicks "双格" in it; then the reader's "页面管理", its
// "把 PDF 页插入画布" mode, the page numbers typed into "原始 PDF 页码" and
// "导入选中页（2）" put two pages onto the workspace's canvas as page frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/x_screen.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The page's half of the first test. It runs behind the shared helpers and stops at named marks:
// layout, split, organizer, insert, field, typing and go. Each mark but typing carries the centre
// of the element to press, and the test answers in the same order, so a mark renamed or moved here
// must change there too. Between marks the script waits for the effect of the last click, for
// example two dock groups and a closed popover before organizer. The frames it returns are read
// back after the writes are flushed, so they are stored rows and not the store's memory.
const char* const kScript = R"JS(
  const button = (name) =>
    until(() => [...document.querySelectorAll("button")].find((b) =>
      (b.getAttribute("aria-label") ?? b.textContent.trim()) === name && visible(b)), name);
  // A surface drawn over the panes is the element at its centre and lies inside the window.
  const onTop = (el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit) && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  };
  // Five pages of 300 by 400 points without a cross-reference table, which the engine rebuilds.
  let pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
    "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >> endobj\n";
  for (let n = 3; n <= 7; n++) pdf += n + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >> endobj\n";
  pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
  const data = new DataTransfer();
  data.items.add(new File([pdf], "五页.pdf", { type: "application/pdf" }));
  const shell = document.querySelector(".vel-app");
  const drag = (type) => new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
  shell.dispatchEvent(drag("dragover"));
  shell.dispatchEvent(drag("drop"));
  const choice = () =>
    [...document.querySelectorAll(".vel-pdf-mode-choice")].find((b) => b.textContent.includes("新建工作区"));
  (await until(choice, "the PDF open-mode choice")).click();
  const doc = (await until(() => store().documents.find((d) => d.kind === "pdf" && d.title === "五页.pdf"), "the PDF")).id;
  await until(() => document.querySelector('.pdf-page-frame[data-page="1"] .pdf-raster-host canvas'), "the reader", 2400);
  const groupsBefore = document.querySelectorAll("[data-dock-group-id]").length;

  await mark("layout", centreOf(await button("布局")));
  const layout = await until(() => document.querySelector('[role="group"][aria-label="布局"]'), "the 布局 popover");
  const split = await until(() => [...layout.querySelectorAll("[data-menu-item]")].find((b) => b.textContent.trim() === "双格"), "双格");
  // The items stand one per row.
  const rows = new Set([...layout.querySelectorAll("[data-menu-item]")].map((b) => Math.round(b.getBoundingClientRect().top)));
  const layoutShown = { onTop: onTop(layout), rows: rows.size, items: layout.querySelectorAll("[data-menu-item]").length };
  await mark("split", centreOf(split));
  await until(() => document.querySelectorAll("[data-dock-group-id]").length === 2, "two groups", 2400);
  await until(() => !document.querySelector('[role="group"][aria-label="布局"]'), "the popover to close");

  await mark("organizer", centreOf(await button("页面管理")));
  await until(() => document.querySelector('[role="dialog"][aria-label="页面管理"]'), "the organizer", 2400);
  await mark("insert", centreOf(await button("把 PDF 页插入画布")));
  const dialog = await until(() => document.querySelector('[role="dialog"][aria-label="导入到画布"]'), "the import mode", 2400);
  const field = await until(() => [...dialog.querySelectorAll("input")].find((i) => i.getAttribute("aria-label") === "原始 PDF 页码"), "the page field");
  const dialogShown = onTop(dialog);
  await mark("field", centreOf(field));
  await until(() => document.activeElement === field, "the click into the field", 2400);
  await mark("typing");
  const go = await until(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "导入选中页（2）"), "导入选中页（2）", 2400);
  await mark("go", centreOf(go));
  // The organizer closes once the pages are placed.
  await until(() => !document.querySelector('[role="dialog"][aria-label="导入到画布"]'), "the import mode to close", 2400);
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  const frames = (await readAll("pageFrames")).filter((f) => f.docId === doc).sort((a, b) => a.page - b.page);
  const target = frames[0]?.targetId ?? "";
  const shownCanvas = await until(() => document.querySelector('.vel-canvas[data-target-id="' + target + '"]'), "the canvas").catch(() => null);
  return {
    groupsBefore,
    groups: document.querySelectorAll("[data-dock-group-id]").length,
    layoutShown,
    dialogShown,
    typed: field.value,
    frames: frames.map((f) => ({ page: f.page, w: f.w, h: f.h, targetId: f.targetId })),
    shownCanvas: !!shownCanvas,
  };
)JS";

// Rounds a page point to whole screen pixels, halves away from zero, so 10.5 becomes 11. Both x
// and y must be numbers, which is why click turns away a mark without a point before it calls
// this.
std::pair<int, int> at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Page and test take turns: the script marks a point and waits, the test moves the real pointer
// there and clicks, and the script goes on once it sees the result in the DOM.
TEST(HostWindowSurfaces, ThePopoverOverThePanesAndTheOrganizerTakeXTestClicksAndPutPagesOntoTheCanvas) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // Declared before the host, so it is destroyed after it and outlives the process that was
  // started on it.
  test::HostHome home;
  test::StartedHost host = test::start_host(home, test::app_store_prelude() + test::page_input_helpers() + kScript);
  test::PageInput input(host);
  // Waits up to two minutes for the named mark, then hovers and clicks at its point. It returns an
  // AssertionResult so that the caller's ASSERT_TRUE prints which part went wrong.
  const auto click = [&](const char* name) -> testing::AssertionResult {
    const nlohmann::json where = test::page_mark(host, name, 120s).value_or(nullptr);
    // A mark that never came was turned into JSON null above, so it ends here just as a mark
    // without a point does.
    if (!where.is_object()) return testing::AssertionFailure() << "no mark " << name;
    // The pointer arrives before the button goes down; if the move fails, its own message is
    // returned and no click is sent.
    if (auto hovered = input.hover(at(where)); !hovered) return hovered;
    return input.click(at(where));
  };
  // Ends the host to collect the page's result and stderr for the message. It may run only on the
  // failing path: gtest evaluates what is streamed into an ASSERT only when it fails, and the
  // ASSERT then leaves the test, so the host is not finished twice.
  const auto failed = [&](const char* step) {
    test::PageRun run = test::finish_host(host, 10s);
    return std::string(step) + ": " + run.result.dump() + run.stderr_text;
  };
  // These clicks follow the order of the script's marks. A later mark is not set until the earlier
  // click has worked, so a click that misses its target shows up as a missing mark at the next
  // step.
  ASSERT_TRUE(click("layout")) << failed("the 布局 button");
  ASSERT_TRUE(click("split")) << failed("双格");
  ASSERT_TRUE(click("organizer")) << failed("页面管理");
  ASSERT_TRUE(click("insert")) << failed("把 PDF 页插入画布");
  ASSERT_TRUE(click("field")) << failed("原始 PDF 页码");
  // This mark has no point and so bypasses click. It comes only when the field is the active
  // element; keys sent sooner could go to another element.
  ASSERT_TRUE(test::page_mark(host, "typing", 60s)) << failed("the click into the field");
  // Two page numbers make the import button read 导入选中页（2）, and the script sets the go mark only
  // after it finds that label.
  ASSERT_TRUE(input.type("1,3"));
  ASSERT_TRUE(click("go")) << failed("导入选中页（2）");

  // After the last click the page still waits for the dialog to close, the writes to settle and
  // the canvas to appear, hence the long limit.
  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  // An error result lacks the fields read below, and a const nlohmann object must not be indexed
  // with a missing key, so the test stops here.
  ASSERT_FALSE(r.contains("probeError")) << r.dump();
  SCOPED_TRACE(r.dump());
  // The dock starts as one group, and 双格 splits it into two.
  EXPECT_EQ(r["groupsBefore"], 1);
  EXPECT_EQ(r["groups"], 2);
  EXPECT_EQ(r["layoutShown"]["onTop"], true) << "the 布局 popover is not drawn over the panes";
  // The script counts distinct rounded top edges. Four items in a two by two grid would give 2
  // rows against 4 items and fail.
  EXPECT_EQ(r["layoutShown"]["rows"], r["layoutShown"]["items"]) << "the 布局 items do not stand one per row";
  EXPECT_EQ(r["dialogShown"], true);
  EXPECT_EQ(r["typed"], "1,3");
  // Fatal, because the loop below indexes both frames.
  ASSERT_EQ(r["frames"].size(), 2u);
  // Pages 1 and 3 of 300 by 400 points, their long side at 792, on one canvas that is shown.
  for (std::size_t i = 0; i < 2; i++) {
    // The script sorted the frames by page, so index 0 is page 1 and index 1 is page 3, whatever
    // order they were stored in.
    EXPECT_EQ(r["frames"][i]["page"], i == 0 ? 1 : 3);
    // The scale is 792 / 400 = 1.98, and 300 * 1.98 = 594.
    EXPECT_DOUBLE_EQ(r["frames"][i]["w"].get<double>(), 594.0);
    EXPECT_DOUBLE_EQ(r["frames"][i]["h"].get<double>(), 792.0);
    EXPECT_EQ(r["frames"][i]["targetId"], r["frames"][0]["targetId"]);
  }
  // The script turns a timeout of this one wait into false, so a canvas that is not shown fails
  // here while the other values are still reported.
  EXPECT_EQ(r["shownCanvas"], true);
}

// A control's `title` is shown by GTK as a tooltip window over the page. Once
// it hides, what lay under it is painted again: the screen there is exactly as
// it was before the pointer came, in both of the host's ways of drawing pages.
TEST(HostWindowSurfaces, ATooltipThatHidesLeavesThePixelsUnderItAsTheyWere) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  // Each mode gets a fresh home and host. A fatal assertion leaves the whole test, so a failure in
  // plain means composited is not run.
  for (const char* rendering : {"plain", "composited"}) {
    SCOPED_TRACE(rendering);
    test::HostHome home;
    test::HostOptions options;
    options.env["VELTO_WEB_RENDERING"] = rendering;
    // Runs once the page is up and hands back the points the test needs. The click listener is
    // attached before the return, so the closing click cannot come too early to be heard.
    const std::string ready = R"JS(
      const button = await until(() => [...document.querySelectorAll("button[title='新建文件夹']")].find(visible), "新建文件夹");
      const heading = await until(() => [...document.querySelectorAll("h1")].find((h) => h.textContent.includes("全部文档") && visible(h)), "the heading");
      // The test ends the visit with a click on the heading.
      window.__ended = new Promise((r) => heading.addEventListener("click", r, { once: true }));
      return { button: centreOf(button), box: screenBox(button), away: centreOf(heading) };
    )JS";
    // The second script keeps the page open until the heading is clicked; without it the visit
    // would end before the pixels are compared.
    test::StartedHost host = test::start_app_visit(home, test::app_store_prelude() + test::page_input_helpers() + ready,
                                                   "await window.__ended; return {};", 1280, 800, options);
    const nlohmann::json got = test::visit_ready(host);
    ASSERT_TRUE(got.is_object() && got["button"].is_object()) << got.dump();
    const auto button = at(got["button"]);
    // The tooltip opens below and beside the pointer.
    const int left = std::max(0, button.first - 120), top = std::max(0, button.second - 20);
    // With the button at (500, 300) the region covers x 380 to 699 and y 280 to 419, mostly right
    // of and below the pointer. Near the left or top edge its origin is held at 0.
    const int width = 320, height = 140;
    const auto region = [&] { return test::screen_pixels(test::shared_display(), left, top, width, height); };
    // Counts pixels whose red, green and blue are all below 60: 0x303030 counts with 48 in each,
    // 0x303080 does not because its blue is 128.
    const auto dark = [](const std::vector<std::uint32_t>& pixels) -> long {
      return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
        return ((p >> 16) & 0xff) < 60 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60;
      });
    };
    // Looks at the red channel alone. A blank white page has 255 there and counts 0, so a few hits
    // mean that something has been painted.
    const auto inked = [](const std::vector<std::uint32_t>& pixels) -> long {
      return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return ((p >> 16) & 0xff) < 200; });
    };
    // Grabs the region until done accepts it and returns that grab. A grab that fails is simply
    // tried again, and nullopt means the condition was never met.
    const auto wait_region = [&](const auto& done) -> std::optional<std::vector<std::uint32_t>> {
      std::optional<std::vector<std::uint32_t>> seen;
      // 200 tries with 50 ms between them give about ten seconds, plus the time of the grabs.
      for (int i = 0; i < 200; i++) {
        seen = region();
        if (seen && done(*seen)) return seen;
        std::this_thread::sleep_for(50ms);
      }
      return std::nullopt;
    };

    test::PageInput input(host);
    // The pointer rests on the heading first, so the reference picture has neither a tooltip nor
    // the button's hover colours in it.
    ASSERT_TRUE(input.hover(at(got["away"])));
    // A composited page reaches the screen a little after its frame: read it once it shows
    // the control and holds still.
    std::optional<std::vector<std::uint32_t>> before;
    std::optional<std::vector<std::uint32_t>> last;
    for (int i = 0; i < 200 && !before; i++) {
      std::optional<std::vector<std::uint32_t>> seen = region();
      // Two grabs 100 ms apart must be equal. A page not painted yet also holds still, so some ink
      // is required as well.
      if (seen && last && *seen == *last && inked(*seen) > 10) before = seen;
      last = seen;
      std::this_thread::sleep_for(100ms);
    }
    // Fatal, because the checks below dereference before.
    ASSERT_TRUE(before.has_value()) << "the page never showed steadily on the screen";
    ASSERT_TRUE(input.hover(button));
    // Measured against the reference, so dark text already in the region does not count: with 150
    // dark pixels before, at least 551 are needed.
    ASSERT_TRUE(wait_region([&](const auto& seen) { return dark(seen) > dark(*before) + 400; }))
        << "no tooltip showed over the page";
    ASSERT_TRUE(input.hover(at(got["away"])));
    // The control's own hover colours may end a shade apart; what lay under the tooltip must not.
    const auto& box = got["box"];
    // Turns an index into the row-by-row pixel list back into a screen point. At width 320, index
    // 650 is column 10 of row 2. The control's box is widened by 2 pixels on each side.
    const auto outside_control = [&](std::size_t i) {
      const double x = left + static_cast<double>(i % width), y = top + static_cast<double>(i / width);
      return x < box["left"].get<double>() - 2 || x > box["left"].get<double>() + box["width"].get<double>() + 2 ||
             y < box["top"].get<double>() - 2 || y > box["top"].get<double>() + box["height"].get<double>() + 2;
    };
    // Counts differing pixels outside the control. The smaller of the two sizes bounds the loop,
    // so neither list is read past its end.
    const auto changed = [&](const std::vector<std::uint32_t>& seen) {
      long n = 0;
      for (std::size_t i = 0; i < std::min(seen.size(), before->size()); i++)
        n += seen[i] != (*before)[i] && outside_control(i);
      return n;
    };
    // The tooltip takes a while to hide, so the wait repeats until not one pixel differs; no
    // tolerance is allowed.
    if (!wait_region([&](const auto& seen) { return changed(seen) == 0; })) {
      // Not fatal, so the visit below is still closed in order. The count comes from a new grab
      // taken after the wait ran out.
      ADD_FAILURE() << changed(region().value_or(std::vector<std::uint32_t>{})) << " of " << before->size()
                    << " pixels stay changed after the tooltip hid";
    }
    // This click resolves the promise the page is waiting on, which lets the host finish.
    ASSERT_TRUE(input.click(at(got["away"])));
    test::PageRun run = test::finish_host(host, 60s);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  }
}

}  // namespace
}  // namespace velto
