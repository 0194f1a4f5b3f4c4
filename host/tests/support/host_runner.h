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
  // Removes the folder, unless the test failed: then its logs stay to be read.
  ~HostHome();
  HostHome(const HostHome&) = delete;
  HostHome& operator=(const HostHome&) = delete;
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

// A visit of the app's own page in a window of `width` x `height`: `ready`
// runs first and its result is what `visit_ready` returns; `then` runs after
// the test's input, and the host's result holds both under "probeVisit".
StartedHost start_app_visit(const HostHome& home, const std::string& ready, const std::string& then, int width,
                            int height, const HostOptions& options = {});

// What the visit's first script returned, waited for; a string saying what
// went wrong when it did not come or is not an object.
nlohmann::json visit_ready(StartedHost& host, std::chrono::milliseconds timeout = std::chrono::seconds(90));

}  // namespace velto::test
