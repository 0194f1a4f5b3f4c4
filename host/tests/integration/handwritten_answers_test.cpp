// Answers in the user's own hand, as a user meets them in the app under
// Xvfb: from the library a workspace card opens, the settings' capture pad
// takes a "4" and a "2" unlike the built-in ones, "12 + 30 =" written on the
// canvas gets 42 in a bubble, and accepting writes it with the captured
// shapes; a second launch finds them again. Run on the device's own
// recogniser and again with the local OCR worker, where choosing the formula
// engine also gives a written "x = 3 + 4" its answer note.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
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
using Point = test::PageInput::Point;
using GlyphPath = std::vector<std::pair<double, double>>;
using Glyph = std::vector<GlyphPath>;

// Glyph units: cap line 0, baseline 1. The app's templates of what is written
// on the canvas, and its default shapes of the answer's digits.
const std::map<char, Glyph> kTemplates = {
    {'1', {{{0, 0.22}, {0.26, 0}, {0.26, 1}}}},
    {'2',
     {{{0, 0.2},
       {0.09, 0.07},
       {0.26, 0},
       {0.45, 0.03},
       {0.57, 0.15},
       {0.57, 0.29},
       {0.48, 0.44},
       {0.31, 0.62},
       {0.04, 0.91},
       {0, 1},
       {0.63, 0.98}}}},
    {'3',
     {{{0, 0.14},
       {0.16, 0.025},
       {0.36, 0},
       {0.53, 0.07},
       {0.59, 0.2},
       {0.52, 0.33},
       {0.36, 0.44},
       {0.19, 0.47},
       {0.37, 0.49},
       {0.55, 0.6},
       {0.62, 0.76},
       {0.55, 0.91},
       {0.38, 1},
       {0.16, 0.98},
       {0, 0.88}}}},
    {'4', {{{0.39, 0.03}, {0.01, 0.62}, {0.66, 0.62}}, {{0.48, 0.06}, {0.47, 1}}}},
    {'0',
     {{{0.32, 0},
       {0.12, 0.07},
       {0.02, 0.26},
       {0, 0.56},
       {0.06, 0.82},
       {0.2, 0.98},
       {0.4, 0.99},
       {0.55, 0.86},
       {0.63, 0.6},
       {0.62, 0.31},
       {0.54, 0.1},
       {0.32, 0}}}},
    {'+', {{{0, 0.5}, {0.63, 0.5}}, {{0.31, 0.18}, {0.31, 0.82}}}},
    {'=', {{{0, 0.38}, {0.58, 0.38}}, {{0, 0.62}, {0.58, 0.62}}}},
    {'x', {{{0, 0.42}, {0.5, 1}}, {{0.5, 0.42}, {0, 1}}}},
};

// The built-in 4s and 2s an answer falls back on (the template and its variants).
const std::map<char, std::vector<Glyph>> kDefaults = {
    {'4',
     {kTemplates.at('4'),
      {{{0.46, 1}, {0.46, 0.03}, {0, 0.64}, {0.64, 0.64}}},
      {{{0.06, 0.03}, {0, 0.6}, {0.62, 0.6}}, {{0.48, 0.03}, {0.48, 1}}},
      {{{0.36, 0.03}, {0, 0.66}, {0.66, 0.66}}, {{0.5, 0.36}, {0.5, 1}}}}},
    {'2',
     {kTemplates.at('2'),
      {{{0.02, 0.18}, {0.2, 0.02}, {0.42, 0}, {0.56, 0.12}, {0.54, 0.32}, {0, 1}, {0.6, 1}}},
      {{{0, 0.24},
        {0.12, 0.06},
        {0.3, 0},
        {0.5, 0.06},
        {0.58, 0.24},
        {0.5, 0.44},
        {0.1, 0.86},
        {0.02, 1},
        {0.2, 0.94},
        {0.42, 0.96},
        {0.62, 1}}},
      {{{0, 0.1}, {0.2, 0}, {0.46, 0.02}, {0.56, 0.16}, {0.46, 0.36}, {0.06, 0.96}, {0.6, 0.96}}}}},
};

// The user's own: a 4 with its bar low and wide, an angular 2 written as a Z.
const std::map<char, Glyph> kCaptured = {
    {'4', {{{0.3, 0}, {0, 0.85}, {0.9, 0.85}}, {{0.66, 0.45}, {0.66, 1}}}},
    {'2', {{{0, 0}, {0.7, 0}, {0, 1}, {0.75, 1}}}},
};

// Points every `step` along each path, the whole shape scaled into a unit box.
std::vector<std::pair<double, double>> normalised(const Glyph& glyph, double step = 0.01) {
  // The box starts inside out, with the minimum at the largest double and the maximum at its
  // negative, so the first point sets all four sides.
  double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
  for (const GlyphPath& path : glyph) {
    for (auto [x, y] : path) {
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  // Both axes are divided by the longer side, which keeps the proportions: the captured 2, 0.75
  // wide and 1 high, stays narrower than it is tall. The tiny lower bound prevents a division by
  // zero for a shape that is a single point.
  const double size = std::max({maxX - minX, maxY - minY, 1e-9});
  std::vector<std::pair<double, double>> out;
  for (const GlyphPath& path : glyph) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      const double x1 = (path[i].first - minX) / size, y1 = (path[i].second - minY) / size;
      // A path's first point is added without a line from the path before, so the gap where the
      // pen was lifted is not filled with points.
      if (i == 0) {
        out.emplace_back(x1, y1);
        continue;
      }
      const double x0 = (path[i - 1].first - minX) / size, y0 = (path[i - 1].second - minY) / size;
      // A segment 0.9 long is cut into about 90 pieces at the default step. At least one piece is
      // kept, so a repeated point still passes through. Counting starts at 1 because the segment's
      // start was added by the step before.
      const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / step)));
      for (int k = 1; k <= n; ++k) out.emplace_back(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n);
    }
  }
  return out;
}

// The symmetric Hausdorff distance of two shapes, each in its own unit box.
double hausdorff(const Glyph& a, const Glyph& b) {
  // After this neither the place nor the size of a shape matters, so strokes in canvas units can
  // be compared with glyphs in template units.
  const auto pa = normalised(a), pb = normalised(b);
  // Takes the nearest target for each point and keeps the worst of those distances, so one stray
  // part is enough to make a shape far away. An empty target would leave the largest double.
  auto directed = [](const auto& from, const auto& to) {
    double worst = 0;
    for (auto [x, y] : from) {
      double best = std::numeric_limits<double>::max();
      for (auto [u, v] : to) best = std::min(best, std::hypot(x - u, y - v));
      worst = std::max(worst, best);
    }
    return worst;
  };
  // Both directions are needed. A shape that covers only part of the other is close to it one way,
  // and the missing part shows only when measured from the fuller shape.
  return std::max(directed(pa, pb), directed(pb, pa));
}

// Stored strokes as glyphs: strokes whose x ranges overlap make one glyph, left to right.
std::vector<Glyph> glyphs_of(const nlohmann::json& strokes) {
  // A stroke with its horizontal extent, which is what the grouping below goes by.
  struct Piece {
    double minX, maxX;
    GlyphPath path;
  };
  std::vector<Piece> pieces;
  for (const auto& s : strokes) {
    // The extent comes from the stored box, and the points are copied in the order they were
    // drawn.
    Piece piece{s["bbox"]["minX"].get<double>(), s["bbox"]["maxX"].get<double>(), {}};
    for (const auto& p : s["points"]) piece.path.emplace_back(p["x"].get<double>(), p["y"].get<double>());
    pieces.push_back(std::move(piece));
  }
  // The sweep below remembers a single right edge, so it works only when the strokes come in order
  // of their left edges. The order of writing does not ensure that.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.minX < b.minX; });
  std::vector<Glyph> glyphs;
  double right = -std::numeric_limits<double>::max();
  for (Piece& piece : pieces) {
    // A stroke that begins beyond the right edge so far starts a new glyph, and one that merely
    // touches it still belongs. Extents of 0 to 20, 10 to 25 and 40 to 60 give two glyphs, because
    // the edge has moved to 25 before 40 is compared.
    if (glyphs.empty() || piece.minX > right) {
      glyphs.emplace_back();
      right = piece.maxX;
    }
    // The maximum matters when a narrow stroke lies within a wide one, as the stem of a 4 does
    // within its bar: the edge must not move back to the stem.
    right = std::max(right, piece.maxX);
    glyphs.back().push_back(std::move(piece.path));
  }
  return glyphs;
}

// Each digit of the written answer is nearer the user's own shape than any built-in one.
void expect_own_hand(const nlohmann::json& answer, const std::string& when) {
  std::vector<Glyph> glyphs = glyphs_of(answer);
  // Digits are matched by position below, so there must be exactly two. Digits that overlapped
  // horizontally would have merged into one glyph and stop here. The assertion leaves this helper
  // only, not the calling test.
  ASSERT_EQ(glyphs.size(), 2u) << when << ": " << answer.dump();
  const char digits[] = {'4', '2'};
  for (int i = 0; i < 2; ++i) {
    // The comparison is relative and needs no threshold: whatever variation the writing adds, the
    // digit must stay nearer the captured shape than the closest built-in one.
    const double own = hausdorff(glyphs[i], kCaptured.at(digits[i]));
    double nearest_default = std::numeric_limits<double>::max();
    for (const Glyph& d : kDefaults.at(digits[i])) nearest_default = std::min(nearest_default, hausdorff(glyphs[i], d));
    EXPECT_LT(own, nearest_default) << when << ": the answer's " << digits[i] << " is " << own
                                    << " from the captured one and " << nearest_default << " from a built-in one";
  }
}

// The body is appended to the helpers and shares their scope, so both launches can call them by
// name. Two nested animation frames let the page draw once before a place is measured. `settled`
// also waits for running animations, but leaves out those without a finite end, which would hold
// it up forever.
std::string in_page(const std::string& body) {
  // `takeStrokes` gives one numbered mark for each stroke the store takes. The test waits for that
  // mark before its next stroke, so pen movements cannot run ahead of the page. The settings
  // helpers put their round number in the mark names, because the worker run opens the settings
  // twice and the test has to tell the two apart.
  return test::app_store_prelude() + test::page_input_helpers() + R"JS(
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    const board = () => "board:" + store().activeTabId;
    const strokes = () => store().strokesByTarget[board()] ?? [];
    const plain = (s) => ({ id: s.id, layerId: s.layerId, bbox: s.bbox, points: s.points.map((p) => ({ x: p.x, y: p.y })) });
    const canvasBox = () => screenBox(document.querySelector(".study-workspace .vel-canvas"));
    const settingsTab = async (round) => {
      mark("settings-" + round, centreOf(await until(() => [...document.querySelectorAll("button[aria-label='设置']")].find(visible), "设置")));
      const tab = await until(() => [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.includes("OCR 与 Math Notes") && visible(t)), "the recognition tab");
      await settled();
      mark("tab-" + round, centreOf(tab));
      await until(() => tab.getAttribute("aria-selected") === "true" && document.querySelector(".vel-settings-recognition"), "the recognition settings");
      await settled();
    };
    const closeSettings = async (round) => {
      await until(() => ![...document.querySelectorAll("[role=listbox]")].some(visible), "the engine list to close");
      await settled();
      // The click is checked by its effect: WebKit's elementFromPoint misses a modal
      // dialog's content after a popover menu in it has closed, though the pointer does not.
      const close = await until(() => [...document.querySelectorAll("dialog[open] [aria-label='关闭']")].find(visible), "关闭");
      const at = centreOf(close);
      mark("close-" + round, at);
      await until(() => !document.querySelector(".vel-settings-recognition"), "the settings to close").catch((error) => {
        const r = close.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        throw new Error(error.message + " (关闭 at " + JSON.stringify(at) + " under " + (hit?.outerHTML.slice(0, 200) ?? "nothing") + ", focus " + (document.activeElement?.outerHTML.slice(0, 120) ?? "") + ")");
      });
      await settled();
    };
    // Marks each stroke the store takes, up to `count` of them.
    const takeStrokes = async (from, count, what) => {
      for (let n = 1; n <= count; n++) {
        await until(() => strokes().length >= from + n, what + " stroke " + n);
        mark(what + "-" + n);
      }
    };
  )JS" + body;
}

// The first launch, every step's place named by the page and its effect waited for.
std::string first_launch(int formula_strokes, bool with_engine, int engine_strokes) {
  // The stroke counts are spliced in as plain numbers and tell the page where one piece of writing
  // ends: the strokes after the first FORMULA are the answer, and those after the answer are the
  // second line. They must therefore equal what the test really draws. The note of the second line
  // is found by height, at or below the lowest point of that line, since the formula's own note
  // lies above. Pending writes are flushed before the return, because the second launch reads the
  // same storage.
  return in_page(R"JS(
    const FORMULA = )JS" +
                 std::to_string(formula_strokes) + R"JS(;
    const ENGINE = )JS" +
                 (with_engine ? "true" : "false") + R"JS(;
    const LINE = )JS" +
                 std::to_string(engine_strokes) + R"JS(;
    const made = await byText("新建工作区");
    made.click();
    const ws = await until(() => document.querySelector(".study-workspace .vel-canvas") && store().activeTabId, "the new workspace");
    (await until(() => document.querySelector("[aria-label='返回书架']"), "the way back")).click();
    const title = store().documents.find((d) => d.id === ws).title;
    const card = await until(() => store().activeTabId === null && document.querySelector(`[aria-label="打开 ${title}"]`), "the card");
    await settled();
    mark("card", centreOf(card));
    await until(() => store().activeTabId === ws && document.querySelector(".study-workspace .vel-canvas"), "the opened workspace");
    await settled();

    await settingsTab(1);
    const captured = {};
    for (const c of ["4", "2"]) {
      const pick = await until(() => document.querySelector(`[aria-label="采集 ${c}"]`), "采集 " + c);
      pick.scrollIntoView({ block: "center" });
      await settled();
      mark("pick-" + c, centreOf(pick));
      const pad = await until(() => document.querySelector(`[aria-label="手写采集小画板 ${c}"] .vel-glyph-pad-surface`), "the pad of " + c);
      pad.scrollIntoView({ block: "center" });
      await settled();
      const save = await byText("保存笔迹");
      mark("pad-" + c, { box: screenBox(pad), save: centreOf(save) });
      await until(() => [...document.querySelectorAll("[role=status]")].some((el) => el.textContent.includes(`已保存 ${c} 的笔迹。`)), "the saved " + c);
      captured[c] = document.querySelectorAll(`[aria-label="${c} 的笔迹样本"] li`).length;
      mark("saved-" + c);
    }
    await closeSettings(1);
    mark("canvas", canvasBox());
    await takeStrokes(0, FORMULA, "formula");
    const formula = strokes().map(plain);
    const bubble = await until(() => document.querySelector(".vel-math-bubble[data-kind='resolved']"), "the answer bubble");
    const value = bubble.querySelector(".vel-math-result")?.dataset.value ?? null;
    const accept = await until(() => [...document.querySelectorAll("button[aria-label='接受答案'], button")].find((b) => (b.getAttribute("aria-label") === "接受答案" || b.textContent.trim() === "接受答案") && visible(b)), "接受答案");
    await settled();
    mark("accept", centreOf(accept));
    await until(() => !document.querySelector(".vel-math-bubble") && strokes().length > FORMULA, "the accepted answer");
    const answer = strokes().slice(FORMULA).map(plain);
    let note = null;
    if (ENGINE) {
      await settingsTab(2);
      const select = await until(() => [...document.querySelectorAll("[aria-labelledby='vel-ocr-engine']")].find(visible), "识别引擎");
      mark("engine", centreOf(select));
      const option = await until(() => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.trim() === "Pix2Text（含公式）" && visible(o)), "the formula engine");
      await settled();
      mark("pix2text", centreOf(option));
      await until(() => store().workspaceSettings.ocrProvider === "pix2text", "the engine chosen");
      await closeSettings(2);
      mark("line", canvasBox());
      await takeStrokes(FORMULA + answer.length, LINE, "line");
      // The line's own note: the formula written before has one of its own above.
      const line = strokes().slice(FORMULA + answer.length);
      const bottom = Math.max(...line.map((s) => s.bbox.maxY));
      const notes = () => Object.values(store().notesByTarget).flat();
      const own = await until(() => notes().find((n) => n.y >= bottom), "the line's answer note").catch((error) => {
        throw new Error(error.message + ": " + JSON.stringify(notes().map((n) => ({ content: n.content, y: n.y })) + " below " + bottom + ", transcribed " + JSON.stringify(line.map((s) => s.transcription?.text ?? null))));
      });
      const shown = () => [...document.querySelectorAll(`[data-note-id="${CSS.escape(own.id)}"] .vel-math-result .vel-math-handwriting`)].map((el) => el.textContent);
      await until(() => shown().length > 0, "the answer in the note");
      note = { shown: shown(), notes: notes().map((n) => ({ content: n.content, y: n.y, layerId: n.layerId })), line: line.map((s) => s.bbox) };
    }
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return { ws, captured, value, formula, answer, note };
  )JS");
}

// The second launch: the workspace again, its answer strokes and the bank's samples as stored.
std::string second_launch(const std::string& ws, const nlohmann::json& answer_ids) {
  // The card is clicked only if the workspace did not come back open by itself. Strokes are read
  // after the workspace is listed as hydrated, so a late load is not taken for a loss. They are
  // picked by id, which leaves out the formula and the second line. Only samples whose source is
  // "manual" are counted, since those came from the capture pad.
  return in_page(R"JS(
    const WS = )JS" +
                 nlohmann::json(ws).dump() + R"JS(;
    const IDS = )JS" +
                 answer_ids.dump() + R"JS(;
    const title = store().documents.find((d) => d.id === WS)?.title;
    if (store().activeTabId !== WS) (await until(() => document.querySelector(`[aria-label="打开 ${title}"]`), "the card")).click();
    await until(() => store().activeTabId === WS && store().hydratedWorkspaceIds.includes(WS), "the reopened workspace");
    const answer = strokes().filter((s) => IDS.includes(s.id)).map(plain);
    const bank = (await readAll("kv")).find((row) => row.key === "personal-glyph-bank-v1")?.value ?? null;
    const samples = Object.fromEntries(["4", "2"].map((c) => [c, (bank?.[c] ?? []).filter((s) => s.source === "manual").length]));
    return { answer, samples };
  )JS");
}

// A glyph's paths in screen pixels from (x, y) at cap height `cap`, each segment in steps of about 4 px.
std::vector<std::vector<Point>> screen_paths(const Glyph& glyph, double x, double y, double cap) {
  // Each path becomes a drag of its own, so a 4 with two paths is written with the pen lifted in
  // between.
  std::vector<std::vector<Point>> out;
  for (const GlyphPath& path : glyph) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const double x1 = x + path[i].first * cap, y1 = y + path[i].second * cap;
      if (i == 0) {
        points.emplace_back(std::lround(x1), std::lround(y1));
        continue;
      }
      const double x0 = x + path[i - 1].first * cap, y0 = y + path[i - 1].second * cap;
      // The captured 4's bar, 0.9 units at a cap height of 68 pixels, is 61.2 pixels long and is
      // cut into 16 steps. A path given only by its corners would reach the page as a few long
      // jumps.
      const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / 4)));
      for (int k = 1; k <= n; ++k) {
        Point p{std::lround(x0 + (x1 - x0) * k / n), std::lround(y0 + (y1 - y0) * k / n)};
        // Close steps can round to the same pixel, and a repeat would be a move that goes nowhere.
        // There is always a last point to compare with, because the path's first point was added
        // before.
        if (p != points.back()) points.push_back(p);
      }
    }
    out.push_back(std::move(points));
  }
  return out;
}

double glyph_width(const Glyph& glyph) {
  // The width is measured from x = 0 and not from the leftmost point, in line with how the glyph
  // is placed when it is written.
  double right = 0;
  for (const GlyphPath& path : glyph)
    for (auto [x, y] : path) right = std::max(right, x);
  return right;
}

int stroke_count(const std::string& text) {
  // Adds up the paths of each character other than a space: "12 + 30 =" needs 8 strokes and "x = 3
  // + 4" needs 9. A character without a template makes the lookup throw.
  int n = 0;
  for (char c : text)
    if (c != ' ') n += static_cast<int>(kTemplates.at(c).size());
  return n;
}

Point at(const nlohmann::json& p) {
  // The page reports fractional screen positions, while the pointer is moved to whole pixels.
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// The probe, run from a folder of its own: beside it a worker or none.
std::string probe_copy(const test::HostHome& home) {
  fs::path bin = home.root / "bin";
  fs::create_directories(bin);
  // Copying throws if the target exists, so this is called once for each home. Both launches then
  // use the returned path.
  fs::copy_file(test::build_dir() / "velto-probe", bin / "velto-probe");
  return (bin / "velto-probe").string();
}

// Selects whether the worker script is put into the data folder and whether the second part, with
// the formula engine, is run.
enum class Recogniser { OnDevice, Worker };

class HostHandwrittenAnswers : public testing::TestWithParam<Recogniser> {};

TEST_P(HostHandwrittenAnswers, CapturedDigitsWriteTheAnswerOfAHandwrittenSumAndStayAfterARestart) {
  // Without that chunk the page script has no store to work with, so this gives a plain reason
  // before a host is started.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  const bool worker = GetParam() == Recogniser::Worker;
  const std::string formula = "12 + 30 =";
  const std::string line = "x = 3 + 4";
  test::HostHome home;
  test::HostOptions options;
  options.binary = probe_copy(home);
  // The script has to be in place before the host starts, and it goes under this test's own data
  // folder, so the other run does not see it.
  if (worker) {
    fs::path sidecar = home.data / "org.velto.app" / "sidecar";
    fs::create_directories(sidecar);
    fs::copy_file(test::source_root() / "tools" / "ocr-worker" / "ocr_worker.py", sidecar / "ocr_worker.py");
  }
  // The counts come from the same two strings that are drawn below, which keeps page and test
  // agreed if a formula is changed.
  test::StartedHost host =
      test::start_host(home, first_launch(stroke_count(formula), worker, stroke_count(line)), options);
  test::PageInput input(host);
  nlohmann::json at_mark;
  // Takes the next mark and keeps it in `at_mark`, which the helpers share. The following call
  // overwrites it, so a mark that is needed for longer is copied, as the pad and the canvas are.
  auto when = [&](const std::string& name) {
    at_mark = test::next_mark(host, name);
    return !at_mark.is_null();
  };
  // Returns the first failure with its reason, so that the assertion around a click says whether
  // the mark, the hover or the press went wrong.
  auto click = [&](const std::string& name) {
    if (!when(name)) return testing::AssertionFailure() << "no " << name;
    if (auto hovered = input.hover(at(at_mark)); !hovered) return hovered;
    return input.click(at(at_mark));
  };
  // Writes `text` from the templates, each stroke waited for in the store.
  auto write = [&](const std::string& text, const std::string& what, double x, double y) {
    const double cap = 40;
    // The number runs on through the whole text and does not restart with each character, because
    // the page counts its marks that way: formula-1 to formula-8.
    int n = 0;
    for (char c : text) {
      // A space moves on by 12 pixels beyond the gap that follows each glyph, so neighbours are 12
      // pixels apart and words 24.
      if (c == ' ') {
        x += 12;
        continue;
      }
      const Glyph& glyph = kTemplates.at(c);
      for (const auto& path : screen_paths(glyph, x, y, cap)) {
        if (auto hovered = input.hover(path.front()); !hovered) return hovered;
        if (auto dragged = input.drag(path); !dragged) return dragged;
        // Waiting here for the store to take the stroke keeps two strokes from running into each
        // other.
        if (!when(what + "-" + std::to_string(++n)))
          return testing::AssertionFailure() << "stroke " << n << " not taken";
      }
      // The 1 is 0.26 units wide, so at a cap height of 40 the next glyph starts 22.4 pixels
      // further on.
      x += glyph_width(glyph) * cap + 12;
    }
    return testing::AssertionSuccess();
  };

  // From here on the clicks and waits repeat the script's marks in their order. A step added on
  // one side has to be added on the other.
  ASSERT_TRUE(click("card"));
  ASSERT_TRUE(click("settings-1"));
  ASSERT_TRUE(click("tab-1"));
  for (const char c : {'4', '2'}) {
    const std::string name(1, c);
    ASSERT_TRUE(click("pick-" + name));
    ASSERT_TRUE(when("pad-" + name));
    const nlohmann::json pad = at_mark;
    // Pad units: 320 by 112, letterboxed in its box; cap line at 11, 68 a glyph unit.
    const double left = pad["box"]["left"], top = pad["box"]["top"], width = pad["box"]["width"],
                 height = pad["box"]["height"];
    // The smaller ratio lets the whole pad fit its box, and what is left over is shared between
    // both sides. In a box of 640 by 300 the scale is 2 and the pad is 640 by 224. The glyph then
    // starts 260 pixels from the left and 38 + 22 = 60 from the top, with a cap height of 136.
    const double s = std::min(width / 320, height / 112);
    const double ox = left + (width - 320 * s) / 2 + 130 * s, oy = top + (height - 112 * s) / 2 + 11 * s;
    for (const auto& path : screen_paths(kCaptured.at(c), ox, oy, 68 * s)) {
      ASSERT_TRUE(input.hover(path.front()));
      ASSERT_TRUE(input.drag(path));
    }
    // The button's place came with the pad's mark, so there is no further mark to wait for. The
    // shape must be complete first, as saving takes what is on the pad.
    ASSERT_TRUE(input.hover(at(pad["save"])));
    ASSERT_TRUE(input.click(at(pad["save"])));
    // The page gives this mark after its status line has confirmed the saved digit, so the next
    // digit is not picked too early.
    ASSERT_TRUE(when("saved-" + name)) << "the pad did not save " << name;
  }
  ASSERT_TRUE(click("close-1"));
  ASSERT_TRUE(when("canvas"));
  const nlohmann::json canvas = at_mark;
  const double x0 = canvas["left"].get<double>() + 120;
  // Starting above the middle leaves room below for the second line of the worker run, and the
  // offset from the left leaves room to the right for the answer.
  const double y0 = canvas["top"].get<double>() + canvas["height"].get<double>() / 2 - 60;
  ASSERT_TRUE(write(formula, "formula", x0, y0));
  // The page names this place only once a resolved bubble and its button are showing, so the click
  // also waits for the recognition of the sum.
  ASSERT_TRUE(click("accept"));
  if (worker) {
    // The engine is changed after the first answer has been accepted, so the sum itself is not
    // read by the formula engine.
    ASSERT_TRUE(click("settings-2"));
    ASSERT_TRUE(click("tab-2"));
    ASSERT_TRUE(click("engine"));
    ASSERT_TRUE(click("pix2text"));
    ASSERT_TRUE(click("close-2"));
    ASSERT_TRUE(when("line"));
    // The formula's glyphs end 40 pixels below y0, so this line starts 90 pixels under them and
    // stays apart from the first one.
    ASSERT_TRUE(write(line, "line", x0, y0 + 130));
  }

  test::PageRun run = test::finish_host(host, 180s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_FALSE(r.contains("probeError")) << r.dump();
  // One sample for each digit: the pad's two strokes for the 4 were saved together as a single
  // sample.
  EXPECT_EQ(r["captured"], (nlohmann::json{{"4", 1}, {"2", 1}}));
  EXPECT_EQ(r["value"], "42");
  const nlohmann::json& answer = r["answer"];
  ASSERT_TRUE(answer.is_array() && !answer.empty()) << r.dump();
  // On the pen's layer, right of the formula.
  double formula_right = 0;
  // The rightmost edge of the whole formula, and not of the stroke drawn last, is what the answer
  // has to clear.
  for (const auto& s : r["formula"]) formula_right = std::max(formula_right, s["bbox"]["maxX"].get<double>());
  for (const auto& s : answer) {
    // The formula was drawn with the pen, so the layer of its first stroke is the one the answer
    // has to be on.
    EXPECT_EQ(s["layerId"], r["formula"][0]["layerId"]) << s.dump();
    EXPECT_GT(s["bbox"]["minX"].get<double>(), formula_right);
  }
  expect_own_hand(answer, "as written");
  if (worker) {
    const nlohmann::json& note = r["note"];
    ASSERT_TRUE(note.is_object()) << r.dump();
    bool seven = false;
    for (const auto& shown : note["shown"]) {
      const std::string text = shown.get<std::string>();
      // The note may show the bare value or the equation with it, so "7" and "x = 7" both count,
      // while "17" does not.
      seven = seven || text == "7" || (text.size() > 2 && text.ends_with("= 7"));
    }
    EXPECT_TRUE(seven) << note.dump();
    // Below the written line.
    double line_bottom = 0;
    for (const auto& b : note["line"]) line_bottom = std::max(line_bottom, b["maxY"].get<double>());
    bool below = false;
    // y grows downwards, so a note below the line has a y at or beyond the line's largest one.
    for (const auto& n : note["notes"]) below = below || n["y"].get<double>() >= line_bottom;
    EXPECT_TRUE(below) << note.dump();
  }

  nlohmann::json ids = nlohmann::json::array();
  // The ids are those the first launch reported, which lets the second one pick out the same
  // strokes from storage.
  for (const auto& s : answer) ids.push_back(s["id"]);
  // The first host has ended by now. The same home and options make this a restart on what was
  // stored, with the same copy of the probe.
  test::PageRun again = test::run_in_page(home, second_launch(r["ws"], ids), 90s, options);
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  ASSERT_FALSE(again.result.contains("probeError")) << again.result.dump();
  // An equal count means that each stroke of the answer came back, as the page filters by their
  // ids.
  EXPECT_EQ(again.result["answer"].size(), answer.size()) << again.result.dump();
  // Repeats the shape check on the stored points, which would catch strokes that came back with
  // another form.
  expect_own_hand(again.result["answer"], "after a restart");
  EXPECT_GE(again.result["samples"]["4"].get<int>(), 1) << again.result.dump();
  EXPECT_GE(again.result["samples"]["2"].get<int>(), 1) << again.result.dump();
}

// Both runs go through the same steps up to the accepted answer, so the captured shapes are tested
// with and without the worker beside the host.
INSTANTIATE_TEST_SUITE_P(Recognisers, HostHandwrittenAnswers, testing::Values(Recogniser::OnDevice, Recogniser::Worker),
                         [](const testing::TestParamInfo<Recogniser>& info) {
                           // The names replace the index in the test's name, so a failure tells
                           // which recogniser it belongs to. They have to be distinct and made of
                           // letters and digits.
                           return info.param == Recogniser::OnDevice ? "OnDevice" : "Worker";
                         });

}  // namespace
}  // namespace velto
