// The real host under Xvfb: its embedded page, loaded from the asset scheme,
// calls the host over the IPC scheme.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "support/host_runner.h"

namespace velto {
namespace {

// Gives the policy the page should arrive with: the configured one plus every embedded script hash
// at the end of script-src. With hashes A and B the directive ends in " A B;". The result is
// compared as a whole string, so the order of the hashes in the asset table counts too.
std::string expected_policy() {
  std::string policy = config::configured_content_security_policy();
  std::string script_src = "script-src 'self' 'wasm-unsafe-eval' ";
  // The text must occur exactly, with its trailing space. If the configured directive changes,
  // both searches give npos and the insert throws, so the test can't pass on a policy that lacks
  // the hashes.
  std::size_t at = policy.find(script_src);
  std::size_t end = policy.find(';', at);
  std::string hashes;
  for (std::string_view hash : config::embedded_assets().script_hashes) hashes += " " + std::string(hash);
  policy.insert(end, hashes);
  return policy;
}

TEST(HostPage, SecurePageCallsTheHostOverIpc) {
  test::HostHome home;
  // The wait for the ready mark lasts at most 100 rounds of 50 ms, about 5 s, and then reports
  // false instead of throwing, so the other answers still come back.
  test::PageRun run = test::run_in_page(home, R"JS(
    const host = window.__VELTO_HOST__;
    // The load event can come before React's first commit on a busy machine.
    let rendered = false;
    for (let i = 0; i < 100 && !rendered; i++) {
      rendered = document.querySelector("[data-velto-ready]") !== null;
      if (!rendered) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const info = await host.invoke("get_runtime_info");
    let wrongCase = null;
    try { await host.invoke("Get_Runtime_Info"); } catch (error) { wrongCase = String(error); }
    const page = await fetch("/index.html");
    const missing = await fetch("/assets/no-such-chunk.js");
    return {
      info,
      wrongCase,
      policy: page.headers.get("content-security-policy"),
      allowOrigin: page.headers.get("access-control-allow-origin"),
      missingStatus: missing.status,
      origin: location.origin,
      secure: window.isSecureContext,
      subtle: typeof crypto.subtle?.digest === "function",
      locks: typeof navigator.locks?.request === "function",
      rendered,
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& result = run.result;
  ASSERT_TRUE(result.is_object()) << run.stderr_text;
  // Checked before any field is read: the result is const here, and nlohmann's const operator[]
  // needs the key to exist.
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  // Compared as text: nlohmann sorts object keys, so the page's order doesn't matter, but an added
  // field or a new version number needs this string changed.
  EXPECT_EQ(
      result["info"].dump(),
      R"({"capabilities":{"pdfium":false,"sqlite":false,"tray":true,"updater":true},"platform":"linux","version":"0.8.3"})");
  EXPECT_EQ(result["wrongCase"], "Command Get_Runtime_Info not found");
  EXPECT_EQ(result["policy"], expected_policy());
  EXPECT_EQ(result["allowOrigin"], "velto-app://localhost");
  EXPECT_EQ(result["missingStatus"], 404);
  EXPECT_EQ(result["origin"], "velto-app://localhost");
  // Browsers offer crypto.subtle and navigator.locks only in a secure context, so the next two
  // checks depend on this one.
  EXPECT_EQ(result["secure"], true);
  EXPECT_EQ(result["subtle"], true);
  EXPECT_EQ(result["locks"], true);
  EXPECT_EQ(result["rendered"], true);
}

TEST(HostPage, IndexedDbSurvivesARestart) {
  test::HostHome home;
  // The store is made only in an upgrade. If the database were lost between the runs, the second
  // open would make an empty store and read null, which fails the comparison instead of raising an
  // error.
  const std::string open_db = R"JS(
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("velto-restart-check", 1);
      request.onupgradeneeded = () => request.result.createObjectStore("kv");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  )JS";
  // Waits for the transaction to complete, not just for the put, so the value is committed before
  // the host exits.
  test::PageRun first = test::run_in_page(home, open_db + R"JS(
    const value = crypto.randomUUID();
    await new Promise((resolve, reject) => {
      const tx = db.transaction("kv", "readwrite");
      tx.objectStore("kv").put(value, "marker");
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    return { value };
  )JS");
  // Without this check a first run that returned no value would compare null with null at the end
  // and pass.
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  ASSERT_TRUE(first.result.contains("value")) << first.result.dump();

  test::PageRun second = test::run_in_page(home, open_db + R"JS(
    const value = await new Promise((resolve, reject) => {
      const request = db.transaction("kv").objectStore("kv").get("marker");
      request.onsuccess = () => resolve(request.result ?? null);
      request.onerror = () => reject(request.error);
    });
    return { value };
  )JS");
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  EXPECT_EQ(second.result["value"], first.result["value"]);
}

}  // namespace
}  // namespace velto
