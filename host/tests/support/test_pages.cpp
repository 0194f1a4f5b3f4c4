/*
 * Builds the web test pages with node and serves them from a Python HTTP server, all inside the
 * constructor. An exclusive file lock is taken before the build and let go only after the server
 * has been told to stop and waited for. The port comes back as the first line of the server's
 * output; if the lock fails or no line arrives, port_ stays empty and ready() is false.
 */
#include "support/test_pages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace velto::test {
namespace fs = std::filesystem;

TestPages::TestPages(const fs::path& logs) {
  const fs::path root = source_root() / "build" / "web-test";
  fs::create_directories(root.parent_path());
  // O_CLOEXEC keeps the programs started below from inheriting the descriptor, which could hold
  // the lock beyond this object.
  lock_fd_ = ::open((source_root() / "build" / "web-test.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) return;
  const std::string build = "import('" + (source_root() / "web/tests/e2e/support/build-pages.mjs").string() +
                            "').then((pages) => pages.buildTestPages('" + source_root().string() + "'))";
  capture({"/usr/bin/env", "node", "--input-type=module", "-e", build});
  // Test pages are built with the base "/test/", as the browser harness serves them.
  child_ = spawn({"/usr/bin/python3", "-c",
                  "import functools, http.server, sys\n"
                  "class Pages(http.server.SimpleHTTPRequestHandler):\n"
                  "    def translate_path(self, path):\n"
                  "        return super().translate_path(path.removeprefix('/test'))\n"
                  "handler = functools.partial(Pages, directory=sys.argv[1])\n"
                  "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
                  "print(server.server_address[1], flush=True)\n"
                  "server.serve_forever()\n",
                  root.string()},
                 {}, logs);
  // Up to 100 waits of 50 ms, about five seconds. The port is taken only once its newline is
  // there, so a half-written number is never used.
  for (int i = 0; i < 100 && port_.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string text = read_text(child_.stdout_path);
    if (text.find('\n') != std::string::npos) port_ = text.substr(0, text.find('\n'));
  }
}

TestPages::~TestPages() {
  if (child_.pid > 0) {
    kill_child(child_, SIGTERM);
    wait_for(child_, std::chrono::seconds(5));
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace velto::test
