// The application page in the real host under Xvfb, across restarts on one
// data folder: settings changed through the page's store come back at the
// next start.
#include <gtest/gtest.h>

#include <string>

#include "config/asset_table.h"
#include "support/host_runner.h"

namespace velto {
namespace {

// The store is its own entry chunk: /assets/app-store-<hash>.js, the module the page runs.
std::string embedded_store_path() {
  for (const auto& entry : config::embedded_assets().entries) {
    if (entry.path.starts_with("/assets/app-store-") && entry.path.ends_with(".js")) {
      return std::string(entry.path);
    }
  }
  return {};
}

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
         embedded_store_path() + R"JS(");
    const store = () => useVelStore.getState();
  )JS" + body;
}

TEST(AppLifecycle, ThemeAndBrushChangedThroughThePageAreBackAfterARestart) {
  ASSERT_FALSE(embedded_store_path().empty()) << "no app-store chunk among the embedded files";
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

}  // namespace
}  // namespace velto
