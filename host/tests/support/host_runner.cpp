#include "support/host_runner.h"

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
  fs::permissions(runtime, fs::perms::owner_all);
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

PageRun run_in_page(const HostHome& home, const std::string& script, std::chrono::milliseconds timeout) {
  static int runs = 0;
  std::string stem = "page-" + std::to_string(++runs);
  fs::path script_path = home.root / (stem + ".js");
  fs::path out_path = home.root / (stem + ".json");
  {
    std::ofstream out(script_path);
    out << script;
  }
  auto env = home.env();
  env["VELTO_PROBE_SCRIPT"] = script_path.string();
  env["VELTO_PROBE_OUT"] = out_path.string();
  env["VELTO_PROBE_EXIT"] = "1";
  Child child = spawn({(build_dir() / "velto-probe").string()}, env, home.logs);
  PageRun run;
  run.exit_code = wait_for(child, timeout);
  if (!run.exit_code) {
    kill_child(child, SIGKILL);
    wait_for(child, std::chrono::seconds(5));
  }
  run.stderr_text = read_text(child.stderr_path);
  if (fs::exists(out_path)) run.result = nlohmann::json::parse(read_text(out_path), nullptr, false);
  return run;
}

}  // namespace velto::test
