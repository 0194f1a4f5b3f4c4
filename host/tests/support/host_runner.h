// Test support: runs the real host (the probe build) in a private home with
// a script that executes inside its page.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velto::test {

// The X server shared by all tests of one test binary.
const std::string& shared_display();

struct HostHome {
  std::filesystem::path root;     // temp folder
  std::filesystem::path data;     // XDG_DATA_HOME
  std::filesystem::path runtime;  // XDG_RUNTIME_DIR
  std::filesystem::path logs;
  HostHome();
  std::map<std::string, std::string> env() const;
};

struct PageRun {
  std::optional<int> exit_code;
  nlohmann::json result;  // what the script returned
  std::string stderr_text;
};

struct HostOptions {
  std::vector<std::string> args;           // after the program path
  std::map<std::string, std::string> env;  // on top of the home's
  bool exit_after_script = true;
  std::string binary = "velto-probe";
};

// A host started with a page script; `out` receives the script's result and
// `out.<name>` the marks the page sets with `probe_mark`.
struct StartedHost {
  Child child;
  std::filesystem::path out;
};

StartedHost start_host(const HostHome& home, const std::string& script, const HostOptions& options = {});

// Waits for a started host to exit and collects what its page returned.
PageRun finish_host(StartedHost& host, std::chrono::milliseconds timeout = std::chrono::seconds(90));

// Starts the probe host, runs `script` (an async function body) in window
// `main` once its page has loaded, and waits for the host to exit.
PageRun run_in_page(const HostHome& home, const std::string& script,
                    std::chrono::milliseconds timeout = std::chrono::seconds(90), const HostOptions& options = {});

}  // namespace velto::test
