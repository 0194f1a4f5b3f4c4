// The host with a test probe: the same start-up and desktop layer as the
// application, plus hooks driven by environment variables so integration
// tests can watch the start-up lock and run checks inside the real page.
//
//   VELTO_PROBE_LOCK_LOG    file that gets "acquire <pid> <ns>" / "release <pid> <ns>"
//   VELTO_PROBE_LOCK_HOLD_MS  how long to hold the start-up lock
//   VELTO_PROBE_EXIT_AFTER_LOCK=1  exit 0 right after the hold
//   VELTO_PROBE_SCRIPT      file whose text runs as an async function body in
//                           window `main` once its page has loaded
//   VELTO_PROBE_OUT         file that receives the script's JSON result; the
//                           main window's pages also report the input they
//                           see and their marks beside it (probe_input.h)
//   VELTO_PROBE_EXIT=1      exit 0 once the result is written
//   VELTO_PROBE_TRAY_HOST=1|0  whether a tray host is present (default: ask the bus)
//   VELTO_PROBE_UPSTREAM_ALLOW, VELTO_PROBE_RESOLVE  stand-in upstreams the
//                           streamer may reach (support/upstream_policy.h)
//   VELTO_PROBE_FAKE_STYLUS=1  the core pointer counts as a pen whose pressure
//                           follows x (0.2 + (x mod 100) / 200) with tilt 0.3, -0.2
//   VELTO_PROBE_RELEASE_CA, VELTO_PROBE_RELEASE_PUBKEY  a stand-in release
//                           source on localhost (support/release_trust.h)
//   VELTO_PROBE_ROOM_CERT   the stand-in sync server's TLS certificate, accepted
//                           from 127.0.0.1 only (support/room_trust.h)
//   VELTO_PROBE_SUCCESSOR=gone|silent  started by an update, the new program
//                           exits 3 at once or hangs without a word
//   VELTO_PROBE_PANE_PROXY  the proxy web panes load through (the web fixture)
//
// Extra commands for the page: `probe_mark` {name, data?} creates the file
// <VELTO_PROBE_OUT>.<name> holding `data` as JSON, or "1" (a sign for the
// test that the page is ready, with what it needs to act on it);
// `probe_tray_activate` {id} activates a tray menu item as a click would;
// `probe_eval` and `probe_child_views` reach other windows (probe_windows.h),
// whose input is watched beside the main window's.
//
// A script whose result holds "probeShots" ({"dir", "shots"}) also gets
// snapshots of the pages named there; their records replace that key. One
// whose result holds "probeVisit" gets that page loaded and its scripts run;
// the first script's result goes to <VELTO_PROBE_OUT>.visit-ready, and both
// results replace the key.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/stylus_axes.h"
#include "lib/startup.h"
#include "local_streamer/streamer_state.h"
#include "probe_input.h"
#include "probe_snapshots.h"
#include "probe_support.h"
#include "probe_windows.h"
#include "support/release_trust.h"
#include "support/room_trust.h"
#include "support/upstream_policy.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void log_lock(const std::string& path, const char* what) {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::ofstream out(path, std::ios::app);
  out << what << " " << ::getpid() << " " << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << "\n";
}

void after_lock() {
  const std::string log = env("VELTO_PROBE_LOCK_LOG");
  if (log.empty()) return;
  log_lock(log, "acquire");
  if (const std::string hold = env("VELTO_PROBE_LOCK_HOLD_MS"); !hold.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(hold)));
  }
  log_lock(log, "release");
  if (env("VELTO_PROBE_EXIT_AFTER_LOCK") == "1") std::exit(0);
}

void probe_commands(velto::lib::CommandRegistry& commands) {
  using velto::lib::CommandMode;
  commands.add("probe_mark", CommandMode::Main, [](velto::desktop::App&, velto::desktop::Invocation& call) {
    const std::string path = env("VELTO_PROBE_OUT") + "." + call.args.value("name", "mark");
    velto::probe::write_whole(path, call.args.contains("data") ? call.args["data"].dump() : "1");
    call.responder.resolve(nullptr);
  });
  commands.add("probe_tray_activate", CommandMode::Main,
               [](velto::desktop::App& app, velto::desktop::Invocation& call) {
                 velto::desktop::Tray* tray = app.tray();
                 call.responder.resolve(tray != nullptr && tray->activate(call.args.value("id", "")));
               });
  velto::probe::add_window_commands(commands);
}

void write_result(velto::desktop::App& app, const std::string& text) {
  velto::probe::write_whole(env("VELTO_PROBE_OUT"), text);
  if (env("VELTO_PROBE_EXIT") == "1") app.request_exit(0);
}

// Xvfb has no tablet: its synthetic pointer stands in for one, with made-up axes.
std::optional<velto::desktop::StylusInput> fake_stylus(GdkEvent* event) {
  std::optional<velto::desktop::StylusInput> input = velto::desktop::pointer_event_input(event);
  if (!input) return std::nullopt;
  input->pressure = 0.2 + std::fmod(input->x, 100.0) / 200.0;
  input->x_tilt = 0.3;
  input->y_tilt = -0.2;
  return input;
}

void extend(velto::desktop::AppBuilder& builder) {
  if (auto streamer = builder.managed<velto::local_streamer::LocalStreamerState>()) {
    velto::test::apply_upstream_policy_from_env(*streamer);
  }
  velto::test::apply_release_sources_from_env(builder);
  velto::test::apply_room_trust_from_env(builder);
  if (const std::string proxy = env("VELTO_PROBE_PANE_PROXY"); !proxy.empty()) builder.child_view_proxy(proxy);
  if (env("VELTO_PROBE_FAKE_STYLUS") == "1") velto::desktop::set_stylus_reader(&fake_stylus);
  if (const std::string host = env("VELTO_PROBE_TRAY_HOST"); !host.empty()) {
    builder.tray_host_check([present = host == "1"] { return present; });
  }
  const std::string script_path = env("VELTO_PROBE_SCRIPT");
  const std::string out_path = env("VELTO_PROBE_OUT");
  if (script_path.empty() && out_path.empty()) return;
  builder.on_page_load([script_path, out_path, ran = false](velto::desktop::App& app,
                                                            velto::desktop::Window& window) mutable {
    if (!out_path.empty()) velto::probe::watch_other_window(window, out_path);
    if (ran || window.label() != "main") return;
    ran = true;
    if (!out_path.empty()) velto::probe::watch_input(out_path);
    if (script_path.empty()) return;
    std::ifstream in(script_path);
    std::stringstream script;
    script << in.rdbuf();
    window.evaluate_async(script.str(), [&app, &window](velto::Result<std::string> result) {
      std::string text = result ? result.value() : nlohmann::json{{"probeError", result.error()}}.dump();
      nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_object() && parsed.contains("probeShots")) {
        velto::probe::take_snapshots(window, parsed["probeShots"], [&app, parsed](nlohmann::json shots) mutable {
          parsed["probeShots"] = std::move(shots);
          write_result(app, parsed.dump());
        });
        return;
      }
      if (parsed.is_object() && parsed.contains("probeVisit")) {
        velto::probe::visit_page(
            window, parsed["probeVisit"],
            [](const std::string& ready) { velto::probe::write_whole(env("VELTO_PROBE_OUT") + ".visit-ready", ready); },
            [&app, parsed](nlohmann::json visit) mutable {
              parsed["probeVisit"] = std::move(visit);
              write_result(app, parsed.dump());
            });
        return;
      }
      write_result(app, text);
    });
  });
}

}  // namespace

// A successor that fails its predecessor, for the update's restore paths.
void successor_fault() {
  if (std::getenv("VELTO_UPDATE_READY_FD") == nullptr) return;
  const std::string fault = env("VELTO_PROBE_SUCCESSOR");
  if (fault == "gone") std::_Exit(3);
  if (fault == "silent") {
    for (;;) ::pause();
  }
}

int main(int argc, char** argv) {
  successor_fault();
  velto::lib::run(std::vector<std::string>(argv, argv + argc),
                  {.after_lock = after_lock, .more_commands = probe_commands, .extend = extend});
}
