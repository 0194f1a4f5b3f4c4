/*
 * Launches the probe binary as a child process inside a throwaway home and gathers its exit code,
 * stderr and page result. Script and result travel through files in that home, whose paths the
 * child learns from VELTO_PROBE_* variables. run_in_page starts and finishes a host in one go,
 * while start_app_visit and visit_ready leave it running so that a test can act in between. The
 * HostHome must outlive its hosts, since its destructor deletes their files.
 */
#include "support/host_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace velto::test {
namespace fs = std::filesystem;

const std::string& shared_display() {
  static std::unique_ptr<Xvfb> server = std::make_unique<Xvfb>();
  return server->display();
}

HostHome::HostHome() {
  root = make_temp_dir("velto-host");
  data = root / "data";
  runtime = root / "runtime";
  logs = root / "logs";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::create_directories(logs);
  // create_directories leaves the mode to the umask, but an XDG runtime folder has to be its
  // owner's alone.
  fs::permissions(runtime, fs::perms::owner_all);
}

HostHome::~HostHome() {
  if (testing::Test::HasFailure()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

std::map<std::string, std::string> HostHome::env() const {
  return {
      {"DISPLAY", shared_display()},
      {"WAYLAND_DISPLAY", ""},
      {"XDG_DATA_HOME", data.string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"HOME", root.string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
  };
}

StartedHost start_host(const HostHome& home, const std::string& script, const HostOptions& options) {
  // Numbers the runs of the whole process, so hosts sharing a home keep separate files: page-1.js,
  // then page-2.js.
  static int runs = 0;
  std::string stem = "page-" + std::to_string(++runs);
  fs::path script_path = home.root / (stem + ".js");
  StartedHost started;
  started.out = home.root / (stem + ".json");
  {
    // The block closes, and so flushes, the script before the child starts.
    std::ofstream out(script_path);
    out << script;
  }
  auto env = home.env();
  if (!script.empty()) env["VELTO_PROBE_SCRIPT"] = script_path.string();
  env["VELTO_PROBE_OUT"] = started.out.string();
  if (options.exit_after_script) env["VELTO_PROBE_EXIT"] = "1";
  // Goes last, so a test can override any variable set above.
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> argv = {(build_dir() / options.binary).string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  started.child = spawn(argv, env, home.logs);
  return started;
}

PageRun finish_host(StartedHost& host, std::chrono::milliseconds timeout) {
  PageRun run;
  run.exit_code = wait_for(host.child, timeout);
  // After a timeout the host is killed and waited for again, but exit_code stays empty to show it.
  if (!run.exit_code) {
    kill_child(host.child, SIGKILL);
    wait_for(host.child, std::chrono::seconds(5));
  }
  run.stderr_text = read_text(host.child.stderr_path);
  // A missing file leaves the result null; broken JSON gives a discarded value instead of
  // throwing.
  if (fs::exists(host.out)) run.result = nlohmann::json::parse(read_text(host.out), nullptr, false);
  return run;
}

PageRun run_in_page(const HostHome& home, const std::string& script, std::chrono::milliseconds timeout,
                    const HostOptions& options) {
  StartedHost host = start_host(home, script, options);
  return finish_host(host, timeout);
}

StartedHost start_app_visit(const HostHome& home, const std::string& ready, const std::string& then, int width,
                            int height, const HostOptions& options) {
  // Dumped JSON is also a valid JavaScript object literal; only the url has to be added inside the
  // page.
  const nlohmann::json visit = {{"width", width}, {"height", height}, {"ready", ready}, {"then", then}};
  return start_host(home, "return { probeVisit: Object.assign(" + visit.dump() + ", { url: location.href }) };",
                    options);
}

nlohmann::json visit_ready(StartedHost& host, std::chrono::milliseconds timeout) {
  const std::string path = host.out.string() + ".visit-ready";
  if (!wait_for_file(path, timeout)) {
    PageRun failed = finish_host(host, std::chrono::seconds(10));
    return "the page did not get ready: " + failed.result.dump() + failed.stderr_text;
  }
  const std::string text = read_text(path);
  nlohmann::json ready = nlohmann::json::parse(text, nullptr, false);
  return ready.is_object() ? ready : nlohmann::json("the page's first result is no object: " + text);
}

}  // namespace velto::test
