// A signed update in the real window under Xvfb, every step by XTest: the
// probe host (A) runs from a folder of its own, a stroke goes onto the canvas
// of a workspace opened from its card, then "设置" → "关于与许可证", the
// stand-in's address typed, "检查更新" → "立即更新并重启". The next release
// (B, the probe linked as the version after this one) takes A's place on disk
// and on screen with the stroke; every fault leaves A as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"
#include "support/release_source.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

// Comes in as a build definition. The page script tells B from A by it, the manifest offers it,
// and the About and update texts are checked against it, so it has to be the version that
// velto-probe-next reports.
constexpr const char* kNext = VELTO_TEST_NEXT_VERSION;
// Has to end in ".json": the page takes the typed address as complete once the field's value
// matches that ending, and would otherwise wait until it gives up.
constexpr const char* kManifestPath = "/releases/next.json";

// One script for both programs: B, started by the update with A's
// environment, finds itself by its version.
std::string in_page(bool with_stroke) {
  // The script and the C++ side take turns. The page marks a step, often with the screen point to
  // press, then waits for the effect of that press before it marks the next one; the test picks
  // each mark up by name with next_step. A step renamed or moved here must change there too. The
  // version goes through a JSON dump so that it lands in the script as a quoted literal. Both
  // branches end on a promise that never resolves, which keeps B out of A's part and leaves the
  // page up while the test inspects it.
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() +
         "const NEXT = " + nlohmann::json(kNext).dump() + "; const WITH_STROKE = " + (with_stroke ? "true" : "false") +
         ";\n" + R"JS(
    const settingsButton = () =>
      [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") === "设置" || b.textContent.trim() === "设置") && visible(b));
    const aboutTab = () =>
      [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.includes("关于与许可证") && visible(t));
    const updaterButton = (text) =>
      [...document.querySelectorAll(".vel-desktop-updater button")].find((b) => b.textContent.trim() === text && visible(b) && !b.disabled);
    const info = await window.__VELTO_HOST__.invoke("get_runtime_info");

    if (info.version === NEXT) {
      // B: its own version in About, A's stroke in the database it took over.
      mark("b-up");
      (await until(settingsButton, "设置")).click();
      (await until(aboutTab, "the About tab")).click();
      // About shows the page's own version until the host's answer comes.
      const about = await until(() => [...document.querySelectorAll(".vel-about-head strong")].find((s) => s.textContent === "Velto v" + info.version), "About's version");
      const rows = await readAll("strokes");
      mark("b-done", {
        version: info.version,
        about: about.textContent,
        boards: rows.filter((r) => String(r.targetId).startsWith("board:")).map((r) => ({ id: r.id, target: r.targetId, points: (r.points ?? []).length })),
      });
      await new Promise(() => {});
    }

    // A: the progress events, one record per run of a phase.
    const phases = [];
    window.__VELTO_HOST__.listen("velto://updater-progress", ({ payload }) => {
      const last = phases[phases.length - 1];
      if (last && last.phase === payload.phase) {
        last.count++;
        last.ordered &&= payload.downloaded >= last.downloaded && payload.percent >= last.percent;
        Object.assign(last, { downloaded: payload.downloaded, total: payload.total, percent: payload.percent });
        return;
      }
      phases.push({ ...payload, count: 1, ordered: true });
      void mark("progress-" + payload.phase, phases);
    });

    let stroke = null;
    if (WITH_STROKE) {
      mark("new", centreOf(await byText("新建工作区")));
      const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace");
      await store().waitForWorkspaceWrites?.();
      await settled();
      mark("back", centreOf(await until(() => document.querySelector("[aria-label='返回书架']"), "the way back")));
      await until(() => store().activeTabId === null, "the library");
      const title = store().documents.find((d) => d.id === ws).title;
      await settled();
      mark("card", centreOf(await until(() => document.querySelector('[aria-label="打开 ' + title + '"]'), "the card")));
      await until(() => store().activeTabId === ws && document.querySelector(".vel-live-canvas"), "the workspace from its card");
      await settled();
      const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
      mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.45 });
      const strokes = () => store().strokesByTarget["board:" + ws] ?? [];
      await until(() => strokes().length === 1, "the stroke");
      stroke = { id: strokes()[0].id, target: "board:" + ws, points: strokes()[0].points.length };
      await settled();
    }
    // The workspace's top bar, or the library's sidebar.
    const entry = WITH_STROKE
      ? () => [...document.querySelectorAll(".vel-top-bar [aria-label='设置']")].find(visible)
      : () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "设置" && visible(b));
    mark("settings", { ...centreOf(await until(entry, "设置")), stroke });
    const tab = await until(aboutTab, "the About tab");
    await settled();
    mark("about", centreOf(tab));
    const field = await until(() => tab.getAttribute("aria-selected") === "true" && document.querySelector(".vel-update-endpoint input"), "the endpoint field");
    await settled();
    let focused = false;
    field.addEventListener("focus", () => (focused = true), { once: true });
    mark("endpoint", centreOf(field));
    await until(() => focused && document.activeElement === field, "the click into the endpoint field");
    mark("typing");
    const typed = await until(() => /\.json$/.test(field.value) && field.value, "the typed endpoint").catch((error) => {
      throw new Error(error.message + " (the field holds " + JSON.stringify(field.value) + ")");
    });
    mark("check", { ...centreOf(await until(() => updaterButton("检查更新"), "检查更新")), typed });
    const install = await until(() => updaterButton("立即更新并重启"), "立即更新并重启");
    const offered = document.querySelector(".vel-desktop-updater .vel-update-status")?.textContent ?? "";
    await settled();
    mark("install", { ...centreOf(install), offered });
    // The hand-over ends A; a failure shows its message and the retry.
    const error = await until(() => document.querySelector(".vel-desktop-updater .vel-update-error")?.textContent, "the install error", 7200);
    const retry = await until(() => updaterButton("重试更新"), "重试更新");
    // A page that gave its database up for B has it back: a change still saves.
    store().setWorkspaceSettings({ minimizeToTray: false });
    const saved = await flushPersistence().then(() => true, (e) => String(e));
    mark("failed", { error, retry: retry.textContent.trim(), phases, saved });
    await new Promise(() => {});
  )JS";
}

std::string sha256_of(const fs::path& file) {
  // sha256sum prints the digest as 64 hex digits followed by the file name; only the digest is
  // kept, so files at different paths can be compared.
  return test::capture({test::tool("sha256sum"), file.string()}).substr(0, 64);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets callers compare the whole list with an
  // expected one.
  std::sort(names.begin(), names.end());
  return names;
}

// Processes whose program is `path` (the kernel's view, not their argv).
std::vector<pid_t> running_from(const fs::path& path) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips entries such as "self" and "meminfo". What passes is all digits, so the stol below has
    // a number to read.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // A process may end during the walk, or its link may be unreadable. The error_code form passes
    // over such an entry where the throwing form would end the test.
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    // The comparison is on the exact path. For a program file that has been unlinked, Linux adds "
    // (deleted)" to the link's target, so a process still running the replaced file does not count
    // as running from this path.
    if (!error && exe == path) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  // Only a pid is at hand, not the child record that wait_for takes, so the end is seen by the exe
  // link no longer resolving. That gives SIGTERM up to 100 rounds of 100 ms, about 10 s, before
  // SIGKILL.
  for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(pid) + "/exe"); ++i)
    std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGKILL);
}

// A fault is set up in two places: offer() handles BadSignature, start() the two successor faults.
// Tests therefore pass the same value to both.
enum class Fault { None, BadSignature, SuccessorGone, SuccessorSilent };

// A in its own folder, the release source offering B (or a fault of it).
class HostUpdate : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The host gets a copy of the probe
  // because the update replaces the very file it was started from; the build's own binary has to
  // survive for the other tests.
  void SetUp() override {
    ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
    fs::create_directories(home_.root / "app");
    program_ = home_.root / "app" / "velto";
    fs::copy_file(test::build_dir() / "velto-probe", program_);
    // Served straight from the build folder and only read, so it also stands as the reference for
    // the size and digest checks.
    next_ = test::build_dir() / "velto-probe-next";
    ASSERT_TRUE(fs::exists(next_));
  }

  // Has to run before the page's "检查更新" is clicked, since that click is answered from these
  // routes.
  void offer(Fault fault) {
    std::string signature = source_.sign(next_);
    if (fault == Fault::BadSignature) {
      const fs::path other = source_.dir() / "other";
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before sign() reads it.
      std::ofstream(other) << "not the release";
      // Made with the same key but over other bytes, so the signature is well formed and fails
      // only because it does not belong to the file that is served.
      signature = source_.sign(other);
    }
    nlohmann::json entry = {{"url", source_.url("/velto")}, {"signature", signature}};
    // The manifest lists a single platform, whose url leads to the second route; that one serves
    // the file itself.
    source_.routes({{kManifestPath, {{"json", {{"version", kNext}, {"platforms", {{"linux-x86_64", entry}}}}}}},
                    {"/velto", {{"file", next_.string()}}}});
  }

  test::StartedHost start(Fault fault, bool with_stroke) {
    test::HostOptions options;
    options.binary = program_.string();
    // The host has to stay up after the script is loaded: the update, or the failure, happens
    // while the page waits.
    options.exit_after_script = false;
    options.env["VELTO_PROBE_TRAY_HOST"] = "0";
    // The CA file and public key come from the same source_ that serves and signs the release, so
    // both belong to this test's own fixture.
    options.env["VELTO_PROBE_RELEASE_CA"] = source_.ca_file().string();
    options.env["VELTO_PROBE_RELEASE_PUBKEY"] = source_.pubkey();
    if (fault == Fault::SuccessorGone) options.env["VELTO_PROBE_SUCCESSOR"] = "gone";
    if (fault == Fault::SuccessorSilent) options.env["VELTO_PROBE_SUCCESSOR"] = "silent";
    return test::start_host(home_, in_page(with_stroke), options);
  }

  // From the settings button to the click on "立即更新并重启".
  testing::AssertionResult to_install(test::StartedHost& host, test::PageInput& input, nlohmann::json& settings) {
    // Stops at the first step that fails and names it. A null place means the page did not reach
    // that mark.
    for (const char* step : {"settings", "about", "endpoint"}) {
      const nlohmann::json place = test::next_step(host, step);
      if (place.is_null()) return testing::AssertionFailure() << step;
      // Handed back to the caller because the page attaches the stroke's id, target and point
      // count to this mark.
      if (std::string(step) == "settings") settings = place;
      if (auto hovered = input.hover(test::screen_point(place)); !hovered) return hovered;
      if (auto clicked = input.click(test::screen_point(place)); !clicked) return clicked;
    }
    // The page sends this mark only after it has seen the field take the focus; keys typed earlier
    // could go elsewhere.
    if (test::next_step(host, "typing").is_null()) return testing::AssertionFailure() << "typing";
    if (auto typed = input.type(source_.url(kManifestPath)); !typed) return typed;
    for (const char* step : {"check", "install"}) {
      const nlohmann::json place = test::next_step(host, step);
      if (place.is_null()) return testing::AssertionFailure() << step;
      // The page only looks at the ending, so an address that lost a character in the middle would
      // still get here. The full comparison catches that before the check is clicked.
      if (std::string(step) == "check" && place["typed"] != source_.url(kManifestPath)) {
        return testing::AssertionFailure() << "typed " << place["typed"];
      }
      // Shows that the manifest was fetched and read as kNext before the install is started.
      if (std::string(step) == "install" && place["offered"] != std::string("发现新版本 v") + kNext) {
        return testing::AssertionFailure() << "offered " << place["offered"];
      }
      if (auto hovered = input.hover(test::screen_point(place)); !hovered) return hovered;
      if (auto clicked = input.click(test::screen_point(place)); !clicked) return clicked;
    }
    // Success means the last click was sent, not that the update worked; the caller watches for
    // that.
    return testing::AssertionSuccess();
  }

  // One home serves every host a test starts, which is how B, or a later run, finds the data A
  // wrote.
  test::HostHome home_;
  test::ReleaseSource source_;
  fs::path program_;
  fs::path next_;
};

TEST_F(HostUpdate, FromAWorkspaceCardAStrokeThenTheNextReleaseTakesOverWithIt) {
  offer(Fault::None);
  const std::string next_sha = sha256_of(next_);
  test::StartedHost a = start(Fault::None, true);
  test::PageInput input(a);

  for (const char* step : {"new", "back", "card"}) {
    const nlohmann::json place = test::next_step(a, step);
    ASSERT_FALSE(place.is_null());
    ASSERT_TRUE(input.hover(test::screen_point(place)));
    ASSERT_TRUE(input.click(test::screen_point(place)));
  }
  const nlohmann::json canvas = test::next_step(a, "canvas");
  ASSERT_FALSE(canvas.is_null());
  const auto [cx, cy] = test::screen_point(canvas);
  std::vector<Point> zigzag;
  // Makes 17 points: x runs from cx to cx + 192 in steps of 12, while y switches between cy and cy
  // + 24. For i = 1 that is (cx + 12, cy + 24), for i = 16 (cx + 192, cy).
  for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + (i % 2) * 24);
  ASSERT_TRUE(input.hover(zigzag.front()));
  // One drag through all the points, because the page waits for exactly one stroke on the board.
  ASSERT_TRUE(input.drag(zigzag));
  nlohmann::json settings;
  ASSERT_TRUE(to_install(a, input, settings));
  const nlohmann::json stroke = settings["stroke"];
  // The page sends null here when it was started without a stroke; the comparisons with B's rows
  // need the object.
  ASSERT_TRUE(stroke.is_object()) << settings.dump();

  // A ends once B's page is up; B runs from A's path.
  std::optional<int> a_exit = test::wait_for(a.child, 150s);
  ASSERT_TRUE(a_exit.has_value()) << "A did not end: " << test::read_text(a.child.stderr_path);
  EXPECT_EQ(*a_exit, 0) << test::read_text(a.child.stderr_path);
  // B's mark is read through A's record, although A has ended by now.
  const nlohmann::json b = test::next_step(a, "b-done");
  ASSERT_FALSE(b.is_null());
  const std::vector<pid_t> b_pids = running_from(program_);
  // B is ended before the checks that follow, since a failed ASSERT among them returns at once and
  // would leave it running.
  for (pid_t pid : b_pids) end_process(pid);
  EXPECT_EQ(b_pids.size(), 1u) << "the process running from A's path";

  SCOPED_TRACE(b.dump());
  EXPECT_EQ(b["version"], kNext);
  EXPECT_EQ(b["about"], std::string("Velto v") + kNext);
  EXPECT_EQ(sha256_of(program_), next_sha);
  // A backup or a partial download left beside the program would show up as a second name.
  EXPECT_EQ(names_in(program_.parent_path()), std::vector<std::string>{"velto"});
  // None would mean the stroke was lost in the hand-over, two that it was stored twice.
  ASSERT_EQ(b["boards"].size(), 1u);
  EXPECT_EQ(b["boards"][0]["id"], stroke["id"]);
  EXPECT_EQ(b["boards"][0]["target"], stroke["target"]);
  EXPECT_EQ(b["boards"][0]["points"], stroke["points"]);

  // Downloaded up to the size, then one installing and one restarting.
  const nlohmann::json phases = test::next_step(a, "progress-restarting", 5s);
  // Events in a row with the same phase are merged into one record, so a long download still
  // counts as one. A phase that came back later would add a fourth.
  ASSERT_EQ(phases.size(), 3u) << phases.dump();
  const auto size = fs::file_size(next_);
  EXPECT_EQ(phases[0]["phase"], "downloading");
  // Turns false, and stays so, once the byte count or the percentage falls below the event before
  // it.
  EXPECT_EQ(phases[0]["ordered"], true);
  EXPECT_EQ(phases[0]["downloaded"], size);
  EXPECT_EQ(phases[0]["total"], size);
  EXPECT_EQ(phases[0]["percent"], 100);
  // Whole percentages from 0 to 100 make 101 values.
  EXPECT_LE(phases[0]["count"], 101) << "an event per percent at most";
  EXPECT_EQ(phases[1]["phase"], "installing");
  EXPECT_EQ(phases[1]["count"], 1);
  EXPECT_EQ(phases[1]["downloaded"], size);
  EXPECT_EQ(phases[2]["phase"], "restarting");
  EXPECT_EQ(phases[2]["count"], 1);
  EXPECT_EQ(phases[2]["percent"], 100);
}

struct FaultCase {
  const char* name;
  Fault fault;
  // The phases the page should have recorded by the time the failure shows, in order; the last one
  // tells how far the update got.
  std::vector<std::string> phases;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to the plain fixture, so the fault cases share its set-up and steps while
// HostUpdate stays usable with TEST_F.
class HostUpdateFault : public HostUpdate, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HostUpdateFault, LeavesARunningAndUntouched) {
  const FaultCase& c = GetParam();
  offer(c.fault);
  // Taken before the host starts, as the reference for the program that has to be back at the end.
  const std::string a_sha = sha256_of(program_);
  // Without a stroke the script stays in the library and opens the settings from its sidebar.
  test::StartedHost a = start(c.fault, false);
  test::PageInput input(a);
  nlohmann::json settings;
  ASSERT_TRUE(to_install(a, input, settings));
  const nlohmann::json failed = test::next_step(a, "failed", 150s);
  ASSERT_FALSE(failed.is_null());
  SCOPED_TRACE(failed.dump());
  // A zero timeout asks once without waiting; a value would mean that A has already exited.
  const bool running = !test::wait_for(a.child, 0ms).has_value();
  EXPECT_TRUE(running) << "A ended";
  // A's own name for its program went with the swap; the file it runs is the one restored.
  EXPECT_TRUE(fs::equivalent("/proc/" + std::to_string(a.child.pid) + "/exe", program_))
      << "A's program is not at its path";
  std::vector<pid_t> others = running_from(program_);
  // A is expected to be in the list and is taken out; whatever remains is a successor started from
  // the same path.
  std::erase(others, a.child.pid);
  EXPECT_EQ(others, std::vector<pid_t>{}) << "a successor still runs";
  EXPECT_EQ(sha256_of(program_), a_sha);
  EXPECT_EQ(names_in(program_.parent_path()), std::vector<std::string>{"velto"});
  // Only the opening words are compared, since the rest of the message may differ from fault to
  // fault.
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("无法安装签名更新：")) << failed["error"];
  EXPECT_EQ(failed["retry"], "重试更新");
  std::vector<std::string> phases;
  for (const auto& p : failed["phases"]) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, c.phases);
  // When the save fails the page sends the error's text in place of true, so a mismatch here
  // prints the cause.
  EXPECT_EQ(failed["saved"], true);
  // A has to be gone before the next run opens the same home.
  test::kill_child(a.child, SIGTERM);
  test::wait_for(a.child, 10s);
  test::PageRun again = test::run_in_page(home_, test::app_store_prelude() + R"JS(
    return { tray: store().workspaceSettings.minimizeToTray };
  )JS");
  // The flag above only says that the flush resolved. A fresh process reading the setting back
  // shows that it reached the disk.
  EXPECT_EQ(again.result["tray"], false) << "the change after the failed update was lost: " << again.result.dump();
}

// The last argument names each case, giving for example
// Faults/HostUpdateFault.LeavesARunningAndUntouched/BadSignature; such names must be unique and
// hold only letters, digits or underscores. A bad signature is expected to stop the update after
// "installing" is reported, while the successor faults come only after "restarting".
INSTANTIATE_TEST_SUITE_P(
    Faults, HostUpdateFault,
    ::testing::Values(FaultCase{"BadSignature", Fault::BadSignature, {"downloading", "installing"}},
                      FaultCase{"SuccessorGone", Fault::SuccessorGone, {"downloading", "installing", "restarting"}},
                      FaultCase{
                          "SuccessorSilent", Fault::SuccessorSilent, {"downloading", "installing", "restarting"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto
