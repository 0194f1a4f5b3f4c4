// The application page in the real host under Xvfb, across restarts on one
// data folder: settings changed through the page's store come back at the
// next start, and a close request writes a change made just before it and
// ends the process with code 0.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Waits for the shell, then reaches the page's own store.
std::string with_store(const std::string& body) {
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
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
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
  EXPECT_EQ(first.result["before"].dump(), R"({"dark":false,"hydrated":true})");
  EXPECT_EQ(first.result["darkNow"], true);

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
  EXPECT_EQ(r["uiScale"], "110");
  EXPECT_EQ(r["theme"]["mode"], "dark");
  EXPECT_EQ(r["brush"].dump(), R"({"color":"#C94A38","kind":"gel","size":4})");
  EXPECT_EQ(r["error"], nullptr);
}

struct CloseCase {
  const char* name;
  const char* before;   // page script run before the change
  const char* request;  // how the page asks the host to close, right after the change
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class AppLifecycleClose : public testing::TestWithParam<CloseCase> {};

// A note made right before the request: without the flush on close it would
// still wait for the store's write timer when the process ends.
TEST_P(AppLifecycleClose, WritesTheLastChangeAndExitsWithCodeZero) {
  const CloseCase& c = GetParam();
  test::HostHome home;
  test::HostOptions options;
  options.exit_after_script = false;
  options.env["VELTO_PROBE_TRAY_HOST"] = "1";
  test::StartedHost host = test::start_host(home, with_store(std::string(c.before) + R"JS(
    const made = store().addNote({ id: "last-note", targetId: "board:closing", content: "关闭前的笔记", x: 1, y: 1 });
    if (!made) throw new Error("the note was not made");
    )JS" + c.request + R"JS(
    return { made };
  )JS"),
                                            options);
  test::PageRun run = test::finish_host(host, 60s);
  ASSERT_EQ(run.exit_code, 0) << "the host did not end by itself: " << run.stderr_text;

  test::PageRun after = test::run_in_page(home, R"JS(
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open("VeltoDB");
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const note = await new Promise((resolve, reject) => {
      const get = db.transaction("notes").objectStore("notes").get("last-note");
      get.onsuccess = () => resolve(get.result ?? null);
      get.onerror = () => reject(get.error);
    });
    db.close();
    return { note: note && { targetId: note.targetId, content: note.content } };
  )JS");
  ASSERT_EQ(after.exit_code, 0) << after.stderr_text;
  EXPECT_EQ(after.result["note"].dump(), R"({"content":"关闭前的笔记","targetId":"board:closing"})")
      << after.result.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AppLifecycleClose,
    testing::Values(CloseCase{"WindowCloseWithMinimiseToTrayOff",
                              R"JS(await host.invoke("set_minimize_to_tray", { enabled: false });)JS",
                              R"JS(void host.invoke("plugin:window|close", {});)JS"},
                    CloseCase{"TrayQuit", "", R"JS(void host.invoke("probe_tray_activate", { id: "quit" });)JS"}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto
