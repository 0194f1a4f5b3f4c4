// The application page in the real host under Xvfb, across restarts on one
// data folder: settings changed through the page's store come back at the
// next start; a close request with a change still unwritten asks through the
// quit dialog, and leaving now keeps the change and ends with code 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Waits for the shell, then reaches the page's own store.
std::string with_store(const std::string& body) {
  // The body joins the same script after this prologue, so it can use host, until, store,
  // useVelStore and flushPersistence directly and must not declare those names again. until polls
  // 400 times with 25 ms between tries, so a condition that never holds throws after about 10
  // seconds and names what it waited for. The module is imported only once the shell is ready.
  return R"JS(
    const host = window.__VELTO_HOST__;
    const until = async (test, what) => {
      for (let i = 0; i < 400; i++) {
        if (test()) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("timed out waiting for " + what);
    };
    await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
    const { useVelStore, flushPersistence } = await import(")JS" +
         test::embedded_chunk("app-store") + R"JS(");
    const store = () => useVelStore.getState();
  )JS" + body;
}

TEST(AppLifecycle, ThemeAndBrushChangedThroughThePageAreBackAfterARestart) {
  // Checked before either run, so a missing chunk stops the test here and not as a failed import
  // inside the page.
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  // The flush is awaited before the script returns, since the store otherwise writes on a timer
  // and the host could end first. Spreading the current preset changes only color and size and
  // leaves its other fields as they were.
  test::PageRun first = test::run_in_page(home, with_store(R"JS(
    const before = { dark: document.documentElement.classList.contains("dark"), hydrated: store().hydrated };
    store().setThemeSettings({ mode: "dark" });
    store().applySettingsPatch({
      activeBrushPreset: { ...store().activeBrushPreset, color: "#C94A38", size: 4 },
    });
    await flushPersistence();
    return { before, darkNow: document.documentElement.classList.contains("dark") };
  )JS"));
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  ASSERT_FALSE(first.result.contains("probeError")) << first.result.dump();
  // A light page before the change shows that the dark class comes from setThemeSettings, and
  // hydrated shows that the store had loaded its saved state before it was changed. dump() sorts
  // object keys, so the text doesn't depend on the order in the script.
  EXPECT_EQ(first.result["before"].dump(), R"({"dark":false,"hydrated":true})");
  EXPECT_EQ(first.result["darkNow"], true);

  // This run changes nothing: whatever differs from a fresh start was read back from the shared
  // home. The root element is read as well as the store, so a setting that is loaded but not
  // applied would show.
  test::PageRun second = test::run_in_page(home, with_store(R"JS(
    const root = document.documentElement;
    const brush = store().activeBrushPreset;
    return {
      dark: root.classList.contains("dark"),
      uiScale: root.getAttribute("data-ui-scale"),
      theme: store().themeSettings,
      brush: { kind: brush.kind, color: brush.color, size: brush.size },
      error: store().persistenceError,
    };
  )JS"));
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  const auto& r = second.result;
  ASSERT_FALSE(r.contains("probeError")) << r.dump();
  EXPECT_EQ(r["dark"], true) << r.dump();
  // Neither run sets the scale, so this is the value the page arrives at by itself on this home.
  EXPECT_EQ(r["uiScale"], "110");
  EXPECT_EQ(r["theme"]["mode"], "dark");
  // color and size are the first run's changes; kind was carried along by the spread.
  EXPECT_EQ(r["brush"].dump(), R"({"color":"#C94A38","kind":"gel","size":4})");
  EXPECT_EQ(r["error"], nullptr);
}

// before and request are pasted into the page script at different places: before runs ahead of the
// wait for the library, request once the edits that hold back the write have started. Both can use
// the names with_store sets up.
struct CloseCase {
  const char* name;
  const char* tray_host;  // whether a tray host shows the icon ("1" or "0")
  const char* before;     // page script run before the change
  const char* request;    // how the page asks the host to close, right after the change
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class AppLifecycleClose : public testing::TestWithParam<CloseCase> {};

// Reads one row of the page's database by key, or null.
constexpr const char* kStoredRow = R"JS(
    const storedRow = async (table, key) => {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const row = await new Promise((resolve, reject) => {
        const get = db.transaction(table).objectStore(table).get(key);
        get.onsuccess = () => resolve(get.result ?? null);
        get.onerror = () => reject(get.error);
      });
      db.close();
      return row;
    };
    const storedOps = async (entityId) => {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const all = await new Promise((resolve, reject) => {
        const get = db.transaction("syncOpsV2").objectStore("syncOpsV2").getAll();
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
      });
      db.close();
      return all.filter((op) => op.entityId === entityId).map((op) => op.action);
    };
)JS";

// A note made right before the request: its write is still waiting for the
// store's timer (kept waiting by edits until the dialog shows), so the quit
// dialog asks; leaving now writes it and records what the next start must
// still sync.
TEST_P(AppLifecycleClose, AnEditStillPendingAsksAndLeavingNowKeepsItWithItsQueuedOp) {
  const CloseCase& c = GetParam();
  test::HostHome home;
  test::HostOptions options;
  // The host must outlive the script, so that its exit comes from the dialog's button and the exit
  // code says something about the quit.
  options.exit_after_script = false;
  options.env["VELTO_PROBE_TRAY_HOST"] = c.tray_host;
  // The request is sent without awaiting its reply, and the script goes on to poll for the dialog.
  // leave looks the button up afresh each time and gives undefined until it exists. The click is
  // put off by 100 ms so the script can return its result before the page goes away.
  test::StartedHost host = test::start_host(home, with_store(std::string(c.before) + R"JS(
    await until(() => store().libraryReady, "the library");
    store().addNote({ id: "busy-note", targetId: "board:closing", content: "", x: 0, y: 0 });
    const made = store().addNote({ id: "last-note", targetId: "board:closing", content: "关闭前的笔记", x: 1, y: 1 });
    if (!made) throw new Error("the note was not made");
    // The store writes 80 ms after the last change: changing another note more
    // often keeps the write waiting, however long the request takes to come back.
    let moved = 0;
    const busy = setInterval(() => store().updateNote("board:closing", "busy-note", { x: ++moved }), 20);
    )JS" + c.request + R"JS(
    const leave = () =>
      [...document.querySelectorAll(".vel-exit-guard button")].find((b) => b.textContent === "立即退出（下次打开继续同步）");
    await until(leave, "the quit dialog");
    clearInterval(busy);
    const dialog = document.querySelector(".vel-exit-guard").textContent;
    setTimeout(() => leave().click(), 100);
    return { made, dialog };
  )JS"),
                                            options);
  test::PageRun run = test::finish_host(host, 150s);
  ASSERT_EQ(run.exit_code, 0) << "the host did not end by itself: " << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  // The conversion throws if the value isn't a string, so the probeError check has to come first.
  const std::string dialog = run.result["dialog"];
  EXPECT_NE(dialog.find("退出 Velto？"), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("本地更改待保存"), std::string::npos) << dialog;

  // Reads the database directly instead of the store, so the answer is what was written and not
  // what the page holds in memory. A missing note stays null and shows as such in the comparison
  // below.
  test::PageRun after = test::run_in_page(home, std::string(kStoredRow) + R"JS(
    const note = await storedRow("notes", "last-note");
    return {
      note: note && { targetId: note.targetId, content: note.content },
      ops: await storedOps("last-note"),
      pending: await storedRow("kv", "pending-sync-on-exit"),
    };
  )JS");
  ASSERT_EQ(after.exit_code, 0) << after.stderr_text;
  const auto& r = after.result;
  EXPECT_EQ(r["note"].dump(), R"({"content":"关闭前的笔记","targetId":"board:closing"})") << r.dump();
  // Ops of busy-note are filtered out by entityId; last-note was added once and never edited, so
  // exactly one put is expected.
  EXPECT_EQ(r["ops"].dump(), R"(["put"])") << r.dump();
  const auto& pending = r["pending"]["value"];
  ASSERT_TRUE(pending.is_object()) << r.dump();
  // A lower bound, because busy-note may have queued ops of its own.
  EXPECT_GE(pending["pendingSyncOps"].get<int>(), 1) << r.dump();
  EXPECT_EQ(pending["hasActiveUploads"], false) << r.dump();
  // The dialog reported unsaved local changes, yet the record says false: it describes the state
  // after the local write.
  EXPECT_EQ(pending["dirtyLocalPersistence"], false) << r.dump();
  // A present time in milliseconds passes, while zero or a time in seconds fails. It is read as a
  // double because it doesn't fit a 32-bit int.
  EXPECT_GT(pending["savedAt"].get<double>(), 1.7e12) << r.dump();
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Requests, AppLifecycleClose,
    testing::Values(CloseCase{"WindowCloseWithMinimiseToTrayOff", "1",
                              R"JS(await host.invoke("set_minimize_to_tray", { enabled: false });)JS",
                              R"JS(void host.invoke("plugin:window|close", {});)JS"},
                    // The setting stays on, but no tray is shown to bring a hidden window back.
                    CloseCase{"WindowCloseWithNoTrayShown", "0", "",
                              R"JS(void host.invoke("plugin:window|close", {});)JS"},
                    CloseCase{"TrayQuit", "1", "", R"JS(void host.invoke("probe_tray_activate", { id: "quit" });)JS"}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// With nothing written or queued, closing the window ends the host at once.
TEST(AppLifecycle, AQuitWithNothingPendingExitsWithoutTheDialog) {
  test::HostHome home;
  test::HostOptions options;
  options.exit_after_script = false;
  // A tray is shown here, so the script turns the minimise setting off before it closes the
  // window.
  options.env["VELTO_PROBE_TRAY_HOST"] = "1";
  // The flush and the count of queued ops establish the precondition, and a non-zero count throws
  // instead of letting the dialog appear for a good reason. The close is delayed so the result
  // gets out first; after that the page can only report through a mark, which the interval sets if
  // it sees the dialog.
  test::StartedHost host = test::start_host(home, with_store(R"JS(
    await host.invoke("set_minimize_to_tray", { enabled: false });
    await until(() => store().libraryReady, "the library");
    await flushPersistence();
    const pending = await new Promise((resolve, reject) => {
      const open = indexedDB.open("VeltoDB");
      open.onsuccess = () => {
        const count = open.result.transaction("syncOpsV2").objectStore("syncOpsV2").count();
        count.onsuccess = () => resolve(count.result);
        count.onerror = () => reject(count.error);
      };
      open.onerror = () => reject(open.error);
    });
    // Anything still queued would rightly ask; this home has nothing.
    if (pending !== 0) throw new Error("a fresh home queued " + pending + " ops");
    setTimeout(() => void host.invoke("plugin:window|close", {}), 100);
    setInterval(() => {
      if (document.querySelector(".vel-exit-guard")) void host.invoke("probe_mark", { name: "dialog" });
    }, 20);
    return { pending };
  )JS"),
                                            options);
  test::PageRun run = test::finish_host(host, 30s);
  ASSERT_EQ(run.exit_code, 0) << "the host did not end by itself: " << run.stderr_text;
  ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
  // The mark's name is the suffix of a file beside the host's output. Its absence counts only now
  // that the host has ended.
  EXPECT_FALSE(std::filesystem::exists(host.out.string() + ".dialog")) << "the quit dialog showed";
}

}  // namespace
}  // namespace velto
