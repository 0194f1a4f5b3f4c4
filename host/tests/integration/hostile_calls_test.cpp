// Malformed calls from the application's own page, through the real bridge
// of the host under Xvfb: each gets its error, and the host stays up.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "desktop/ipc_policy.h"
#include "support/host_runner.h"
#include "support/malformed_calls.h"

namespace velto {
namespace {

// Two groups of calls go out from one page script: the wrong-typed ones through host.invoke, then
// hand-built bodies posted with fetch straight to the bridge's origin. The page only gathers what
// came back and returns it as one JSON object; the judging is done here. The four plain calls in
// the final return run last, so their answers show a host still working after the refusals.
TEST(HostileCalls, EveryMalformedCallGetsItsErrorAndTheHostAnswersAfter) {
  const std::vector<test::MalformedCall> calls = test::wrong_type_framework_calls();
  nlohmann::json list = nlohmann::json::array();
  // The list starts as an array, so the nested braces append one object with two keys, and an
  // empty set of calls would still dump as [].
  for (const test::MalformedCall& call : calls) list.push_back({{"command", call.command}, {"args", call.args}});
  test::HostHome home;
  // The dumped JSON is also a valid JavaScript literal, so it is pasted in unquoted. The calls are
  // awaited in turn and each leaves one entry, which keeps answers[i] the outcome of calls[i].
  test::PageRun run = test::run_in_page(home, "const calls = " + list.dump() + R"JS(;
    const ipc = ")JS" + std::string(config::kIpcOrigin) +
                                                  R"JS(/";
    const host = window.__VELTO_HOST__;
    const answers = [];
    for (const call of calls) {
      try {
        answers.push({ answered: await host.invoke(call.command, call.args) });
      } catch (error) {
        answers.push({ error: String(error) });
      }
    }
    // Bodies the bridge's JSON.stringify could not even make, sent as they are.
    const raw = async (command, body) => {
      const response = await fetch(ipc + encodeURIComponent(command), { method: "POST", body, cache: "no-store" });
      return { status: response.status, text: await response.text() };
    };
    const arrays = "[".repeat(100000) + "]".repeat(100000);
    const objects = '{"a":'.repeat(100000) + "1" + "}".repeat(100000);
    const raws = {
      emitArrays: await raw("plugin:event|emit", '{"event":"e","payload":' + arrays + "}"),
      emitObjects: await raw("plugin:event|emit", '{"event":"e","payload":' + objects + "}"),
      stream: await raw("register_direct_stream", '{"request":' + objects + "}"),
      ocr: await raw("run_local_ocr_cluster", '{"request":' + objects + "}"),
      pane: await raw("web_pane_open", '{"paneId":"p","url":"https://a.example/","bounds":{},"onNavigation":' + arrays + "}"),
      popout: await raw("plugin:webview|create_webview_window", '{"options":' + objects + "}"),
      oversized: await raw("plugin:event|emit", '{"event":"e","payload":"' + "a".repeat(17 << 20) + '"}'),
      huge: await raw("set_minimize_to_tray", '{"enabled":"' + "a".repeat(64 << 20) + '"}'),
    };
    return {
      answers,
      raws,
      info: await host.invoke("get_runtime_info"),
      windows: await host.invoke("plugin:window|get_all_windows", {}),
      title: await host.invoke("plugin:window|title", {}),
      tray: await host.invoke("get_minimize_to_tray"),
    };
  )JS");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump().substr(0, 2000) << run.stderr_text;
  // This has to stay fatal: r is const, and indexing a const JSON array past its end is undefined.
  ASSERT_EQ(r["answers"].size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The whole object is compared, so a call that was answered instead of refused fails here too.
    EXPECT_EQ(r["answers"][i], (nlohmann::json{{"error", calls[i].message}})) << calls[i].args;
  }
  auto refused = [](int status, const std::string& command, const std::string& why) {
    // For example, refused(413, "set_minimize_to_tray", too_large) expects the text "invalid args
    // for command `set_minimize_to_tray`: the argument record is larger than 16 MiB".
    return nlohmann::json{{"status", status}, {"text", "invalid args for command `" + command + "`: " + why}};
  };
  // The nested bodies go 100000 levels down, in arrays and in objects, against a limit of 128.
  const std::string too_deep = "the argument record is nested deeper than 128 levels";
  const std::string too_large = "the argument record is larger than 16 MiB";
  const nlohmann::json& raws = r["raws"];
  EXPECT_EQ(raws["emitArrays"], refused(400, "plugin:event|emit", too_deep));
  EXPECT_EQ(raws["emitObjects"], refused(400, "plugin:event|emit", too_deep));
  EXPECT_EQ(raws["stream"], refused(400, "register_direct_stream", too_deep));
  EXPECT_EQ(raws["ocr"], refused(400, "run_local_ocr_cluster", too_deep));
  // This record also has an empty bounds object, but the text must name the depth.
  EXPECT_EQ(raws["pane"], refused(400, "web_pane_open", too_deep));
  EXPECT_EQ(raws["popout"], refused(400, "plugin:webview|create_webview_window", too_deep));
  // 17 << 20 is 17825792 letters, just above the 16777216 bytes of 16 MiB, and huge sends 64 MiB.
  // Both are flat strings, so depth plays no part and the status is 413.
  EXPECT_EQ(raws["oversized"], refused(413, "plugin:event|emit", too_large));
  EXPECT_EQ(raws["huge"], refused(413, "set_minimize_to_tray", too_large));
  // Nothing any refused call asked for happened, and the host still answers.
  EXPECT_EQ(r["info"]["platform"], "linux");
  // The refused web_pane_open and create_webview_window bodies must not have added a window.
  EXPECT_EQ(r["windows"], nlohmann::json::array({"main"}));
  EXPECT_EQ(r["title"], "Velto");
  EXPECT_EQ(r["tray"], true);
}

}  // namespace
}  // namespace velto
