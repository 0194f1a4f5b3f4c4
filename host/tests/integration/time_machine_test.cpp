// The time machine and backups as a user takes them in the real window under Xvfb, every
// step by XTest from the library: a new workspace, two strokes, "时光机", a
// named milestone saved with "保存命名快照", one stroke undone, the milestone
// picked, "对比差异" (the lost stroke painted red), and "恢复整个工作区到此版本":
// both strokes stored again and a "安全保底" row listed. Then a backup
// imported twice through "导入资料", and "P.3" on its clip of the sample PDF.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

// Runs two user journeys in the real window: restoring a named snapshot, and importing the same
// backup twice. In both, a page script waits for the application to reach a state, marks the next
// screen point and waits again, while the test answers each mark with pointer, keyboard or file
// chooser input. The list of steps in C++ has to follow the order of marks in the script. When the
// script returns, its JSON result carries what was seen on the page and read from storage, and the
// assertions are made on that.
const char* const kMilestone = "里程碑一";

// Places the store access, the input helpers and the snapshot name in front of a scenario's body.
// The name is dumped as JSON so that it arrives as a quoted JavaScript string. inDrawer and
// inBanner look up their container on every try, so they also work while it is still opening, and
// they match a button's exact trimmed text so that similar labels are not clicked. settled ignores
// endless animations, which would otherwise keep it waiting.
std::string in_page(const std::string& body) {
  return test::app_store_prelude() + test::page_input_helpers() + R"JS(
    const NAME = )JS" +
         nlohmann::json(kMilestone).dump() + R"JS(;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    const drawer = () => document.querySelector("[role=dialog][aria-label='版本时光机']");
    const banner = () => document.querySelector("[role=region][aria-label='时光机预览']");
    const inDrawer = (text) => until(() => [...(drawer()?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text && visible(b)), text);
    const inBanner = (text) => until(() => [...(banner()?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text && visible(b)), text);
  )JS" + body;
}

// The order carries the meaning: the snapshot is saved with two strokes, then one is undone, so
// the comparison has exactly one lost stroke to show. Pending writes are flushed before the
// snapshot is picked, so that storage holds the one-stroke state first. The red pixels are counted
// before the restore, because the preview they belong to is expected to end with it. The rows are
// read from storage at the end, which checks more than what is on the screen.
const char* const kRoad = R"JS(
  mark("new", centreOf(await byText("新建工作区")));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace");
  const strokes = () => Object.values(store().strokesByTarget).flat();
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.2, y: screenY + canvas.top + canvas.height * 0.35 });
  await until(() => strokes().length === 2, "two strokes");
  mark("open", centreOf(await byText("时光机")));
  const field = await until(() => drawer()?.querySelector("input[aria-label='里程碑名称']"), "the drawer's name field");
  await settled();
  mark("field", centreOf(field));
  await until(() => field.value === NAME, "the typed name");
  mark("save", centreOf(await inDrawer("保存命名快照")));
  const card = await until(() => [...(drawer()?.querySelectorAll(".tm-card") ?? [])].find((c) => c.textContent.includes(NAME)), "the milestone");
  mark("undo", centreOf(await until(() => document.querySelector("[aria-label='撤销 (Ctrl+Z)']:not([disabled])"), "undo")));
  await until(() => strokes().length === 1, "one stroke left");
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  mark("pick", centreOf(card.querySelector(".tm-row-main")));
  mark("diff", centreOf(await inBanner("对比差异")));
  await until(() => store().timeMachinePreview?.showDiff, "the difference shown");
  let red = 0;
  await until(() => (red = inkPixels(document.querySelector(".study-workspace"), "#DC2626")) > 40, "the lost stroke in red");
  mark("restore", centreOf(await inBanner("恢复整个工作区到此版本")));
  await until(() => drawer()?.textContent.includes("已恢复整个工作区 · 恢复前已自动保底"), "the restore's outcome");
  await until(() => strokes().length === 2, "both strokes shown again");
  const rows = await readAll("strokes");
  const safety = await until(() => drawer()?.querySelector("[data-snapshot-kind='safety']"), "the safety row");
  const snapshots = await readAll("workspaceSnapshots");
  return {
    red,
    rows: rows.length,
    safetyText: safety.textContent,
    kinds: snapshots.map((s) => s.kind).sort(),
    label: snapshots.find((s) => s.kind === "manual")?.label ?? null,
  };
)JS";

Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Waits up to 120 seconds for a mark. On failure it finishes the host to obtain the page's error,
// records a test failure and returns null. It cannot stop the test itself, so callers have to
// check for null before using the position.
nlohmann::json next(test::StartedHost& host, const std::string& name) {
  std::optional<nlohmann::json> found = test::page_mark(host, name, 120s);
  if (found) return *found;
  test::PageRun failed = test::finish_host(host, 10s);
  ADD_FAILURE() << "the page never reached \"" << name << "\": " << failed.result.dump() << failed.stderr_text;
  return nullptr;
}

TEST(HostTimeMachine, AMilestoneShowsTheLostStrokeInRedAndRestoresItWithASafetyCopy) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::StartedHost host = test::start_host(home, in_page(kRoad));
  test::PageInput input(host);
  // Shared with the lambda below by reference: each successful when() replaces it, and the hover
  // and click that follow read it.
  nlohmann::json at_mark;
  auto when = [&](const std::string& name) {
    at_mark = next(host, name);
    // A null mark becomes false, so the surrounding ASSERT_TRUE ends the test before at() would
    // read x and y from nothing.
    return !at_mark.is_null();
  };

  ASSERT_TRUE(when("new"));
  ASSERT_TRUE(input.hover(at(at_mark)));
  ASSERT_TRUE(input.click(at(at_mark)));
  ASSERT_TRUE(when("canvas"));
  const auto [cx, cy] = at(at_mark);
  // One drag per offset gives two separate strokes. The first lies between cy and cy + 20 and the
  // second between cy + 90 and cy + 110, so they do not touch.
  for (const int dy : {0, 90}) {
    std::vector<Point> zigzag;
    // Odd points sit 20 pixels lower than even ones, and 16 steps of 12 make each stroke 192
    // pixels wide.
    for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + dy + (i % 2) * 20);
    ASSERT_TRUE(input.hover(zigzag.front()));
    ASSERT_TRUE(input.drag(zigzag));
  }
  // The last click of this pair puts the focus into the name field, which the typing after the
  // loop relies on.
  for (const char* step : {"open", "field"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }
  // The page publishes "save" only after the field holds exactly this name, so no pause is needed
  // here.
  ASSERT_TRUE(input.type(kMilestone));
  // No waits are needed between these clicks, because the script publishes each mark after the
  // effect of the one before it, such as the stroke count falling to 1 after "undo".
  for (const char* step : {"save", "undo", "pick", "diff", "restore"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
  }

  test::PageRun run = test::finish_host(host, 120s);
  // The exit code and probeError are checked before any field, since a failed script returns none
  // of the fields read below.
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  SCOPED_TRACE(result.dump());
  EXPECT_GT(result["red"].get<int>(), 40);
  EXPECT_EQ(result["rows"], 2);
  EXPECT_NE(result["safetyText"].get<std::string>().find("安全保底"), std::string::npos);
  // The script sorts the kinds, so the order is fixed. Exactly two snapshots are expected: the one
  // saved by hand and the one made by the restore.
  EXPECT_EQ(result["kinds"], nlohmann::json::array({"manual", "safety"}));
  // Shows that the typed name, which is not ASCII, reached storage unchanged.
  EXPECT_EQ(result["label"], kMilestone);
}

// A board workspace whose canvas holds a clip of page 3 of the built-in sample.
std::string backup_manifest() {
  // A plain starting state for reading, with every field given a value, used as the root
  // document's readingState.
  const nlohmann::json reading = {{"page", 1},
                                  {"scrollY", 0},
                                  {"zoom", 1},
                                  {"cameraX", 0},
                                  {"cameraY", 0},
                                  {"scratchpadOpen", false},
                                  {"scratchpadSplitRatio", 0.34}};
  // The fixture's only document. Its single canvas resource names the target
  // "workspace-canvas:wsb:c1", and the clip below has to use the same string to belong to that
  // canvas.
  const nlohmann::json root = {
      {"id", "wsb"},
      {"title", "备份工作区"},
      {"kind", "board"},
      {"folderId", nullptr},
      {"tags", nlohmann::json::array()},
      {"starred", false},
      {"pinned", false},
      {"trashedAt", nullptr},
      {"coverDataUrl", nullptr},
      {"syncState", "local-only"},
      {"sourceSha256", nullptr},
      {"pageCount", 1},
      {"createdAt", 1},
      {"updatedAt", 1},
      {"lastOpenedAt", 0},
      {"readingState", reading},
      {"workspace",
       {{"resources",
         {{{"id", "canvas:wsb"}, {"kind", "canvas"}, {"label", "画布"}, {"targetId", "workspace-canvas:wsb:c1"}}}},
        {"panes", nlohmann::json::array()}}}};
  // The clip refers to its source by id and page, and carries its own small picture. The source
  // document is not part of the backup, so following the clip depends on the application supplying
  // the sample under that id.
  const nlohmann::json clip = {
      {"id", "clip1"},
      {"targetId", "workspace-canvas:wsb:c1"},
      {"x", 120},
      {"y", 120},
      {"width", 220},
      {"height", 140},
      {"createdAt", 1},
      {"imageDataUrl",
       "data:image/png;base64,"
       "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP4z8CAFWEXHbQSACj/P8Fu7N9hAAAAAElFTkSuQmCC"},
      {"sourceDocId", "velto-sample-v1"},
      {"sourcePage", 3},
      {"sourceRect", {{"minX", 54}, {"minY", 483}, {"maxX", 558}, {"maxY", 541}}}};
  // Stands for every empty list in the manifest, so each section is present even when it has no
  // entries.
  const nlohmann::json none = nlohmann::json::array();
  return nlohmann::json{{"schemaVersion", "2.0"}, {"rootDoc", root},    {"childDocs", none},
                        {"spatialLinks", none},   {"strokes", none},    {"notes", none},
                        {"images", none},         {"pageFrames", none}, {"clips", {clip}}}
      .dump();
}

// Imports, returns to the library, and imports the same file again. The second wait needs two root
// documents and an active tab that differs from the first, so a repeated import that merely
// reopened the earlier workspace would not pass. The page button is then clicked on whichever copy
// is open. If the page count does not arrive in time, the script still returns the sample as it
// is, so the test reports the actual count instead of a bare timeout.
const char* const kImports = R"JS(
  const roots = () => store().documents.filter((d) => d.title === "备份工作区" && !d.parentWorkspaceId);
  mark("import", centreOf(await byText("导入资料")));
  const first = (await until(() => roots().length === 1 && store().activeTabId === roots()[0].id && roots()[0], "the first import")).id;
  mark("back", centreOf(await until(() => document.querySelector("[aria-label='返回书架']"), "the way back")));
  await until(() => store().activeTabId === null, "the library");
  await settled();
  mark("again", centreOf(await byText("导入资料")));
  await until(() => roots().length === 2 && store().activeTabId && store().activeTabId !== first && roots().some((r) => r.id === store().activeTabId), "the second import").catch((error) => {
    throw new Error(error.message + " (" + JSON.stringify({ roots: roots().map((r) => r.id), active: store().activeTabId, first }) + ")");
  });
  const page = await until(() => [...document.querySelectorAll(".vel-clip-page")].find((b) => b.textContent.trim() === "P.3" && visible(b)), "the clip's page button");
  await settled();
  mark("clip", centreOf(page));
  await until(() => store().documents.find((d) => d.id === "velto-sample-v1")?.readingState?.page === 3, "page 3 of the sample");
  // The reader counts the pages once it has opened the file.
  const sample = await until(() => store().documents.find((d) => d.id === "velto-sample-v1" && d.pageCount === 12), "the sample's 12 pages").catch(() => store().documents.find((d) => d.id === "velto-sample-v1"));
  const clips = await readAll("clips");
  return {
    roots: roots().map((r) => r.id),
    clips: clips.map((c) => [c.id, c.sourceDocId]),
    sample: { title: sample.title, kind: sample.kind, pageCount: sample.pageCount },
  };
)JS";

TEST(HostBackupImport, ABackupImportedTwiceGivesTwoWorkspacesAndItsSampleClipBringsTheSampleBack) {
  test::HostHome home;
  // The directory has to exist before the archive is written, because opening a zip file for
  // writing does not create its parent.
  fs::create_directories(home.root / "upload");
  const fs::path manifest = home.root / "manifest.json";
  {
    // The inner scope closes the stream, so the manifest is completely on disk before the Python
    // process reads it.
    std::ofstream out(manifest);
    out << backup_manifest();
  }
  // With -c, sys.argv[0] is "-c" itself, so the archive is argv[1] and the manifest argv[2]. The
  // second argument of write stores the entry as plain manifest.json at the archive's root,
  // without the home directory's path.
  test::capture({"/usr/bin/python3", "-c",
                 "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z: "
                 "z.write(sys.argv[2], 'manifest.json')",
                 (home.root / "upload" / "backup.velto").string(), manifest.string()});
  // Separates a broken fixture from a broken import before a window is opened.
  ASSERT_TRUE(fs::exists(home.root / "upload" / "backup.velto")) << "the fixture was not made";

  test::StartedHost host = test::start_host(home, in_page(kImports));
  test::PageInput input(host);
  nlohmann::json at_mark;
  auto when = [&](const std::string& name) {
    at_mark = next(host, name);
    return !at_mark.is_null();
  };
  // These names must match the script's marks in this order, and the third is called "again" to
  // keep it apart from the first import.
  for (const char* step : {"import", "back", "again", "clip"}) {
    ASSERT_TRUE(when(step));
    ASSERT_TRUE(input.hover(at(at_mark)));
    ASSERT_TRUE(input.click(at(at_mark)));
    // Both import clicks are followed by a file choice, and the path is given relative to the
    // home. The step is wrapped in std::string so that the text is compared, not the pointers.
    if (std::string(step) == "import" || std::string(step) == "again")
      ASSERT_TRUE(input.choose_file(home.root, "upload/backup.velto"));
  }
  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  SCOPED_TRACE(result.dump());
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(result["roots"].size(), 2u);
  EXPECT_NE(result["roots"][0], result["roots"][1]);
  // The manifest's own id must not be reused: if it were, a second import of the same file would
  // collide with the first.
  EXPECT_NE(result["roots"][0], "wsb");
  ASSERT_EQ(result["clips"].size(), 2u);
  // Each entry is a pair of clip id and source id. The ids must differ between the two copies,
  // although both came from the same "clip1".
  EXPECT_NE(result["clips"][0][0], result["clips"][1][0]);
  // The source id, in contrast, has to survive unchanged, since both copies point at the one
  // sample document.
  for (const auto& clip : result["clips"]) EXPECT_EQ(clip[1], "velto-sample-v1");
  EXPECT_EQ(result["sample"]["title"], "Velto 示例 PDF");
  EXPECT_EQ(result["sample"]["kind"], "pdf");
  // Not present in the backup, so it shows that the sample was really opened and its pages
  // counted.
  EXPECT_EQ(result["sample"]["pageCount"], 12);
}

}  // namespace
}  // namespace velto
