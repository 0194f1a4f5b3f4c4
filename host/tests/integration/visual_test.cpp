// The glass kit in the host's own web view under Xvfb: the gallery test page
// (web/tests/e2e/pages), served on loopback, rendered at three widths in light and dark; the
// snapshots go to test-output/visual/ for review.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

// A static server of the kit's test build on a free loopback port.
class PageServer {
 public:
  explicit PageServer(const fs::path& logs) {
    // Test pages are built with the base "/test/", as the browser harness serves them.
    const fs::path root = test::source_root() / "build" / "web-test";
    child_ = test::spawn({"/usr/bin/python3", "-c",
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
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string text = test::read_text(child_.stdout_path);
      if (text.find('\n') != std::string::npos) port_ = text.substr(0, text.find('\n'));
    }
  }
  ~PageServer() {
    test::kill_child(child_, SIGTERM);
    test::wait_for(child_, std::chrono::seconds(5));
  }
  std::string url() const { return "http://127.0.0.1:" + port_ + "/test/gallery.html"; }
  bool ready() const { return !port_.empty(); }

 private:
  test::Child child_;
  std::string port_;
};

TEST(HostVisual, GlassKitRendersInTheSpecularTier) {
  // The same build of the test pages as the browser harness makes.
  const std::string build_pages = "import('" +
                                  (test::source_root() / "web/tests/e2e/support/build-pages.mjs").string() +
                                  "').then((pages) => pages.buildTestPages('" + test::source_root().string() + "'))";
  test::capture({"/usr/bin/env", "node", "--input-type=module", "-e", build_pages});
  ASSERT_TRUE(fs::exists(test::source_root() / "build" / "web-test" / "gallery.html"));

  test::HostHome home;
  PageServer server(home.logs);
  ASSERT_TRUE(server.ready()) << "the page server did not start";
  const fs::path out = test::source_root() / "test-output" / "visual";

  nlohmann::json shots = nlohmann::json::array();
  for (int width : {479, 859, 1499}) {
    for (std::string theme : {"light", "dark"}) {
      shots.push_back({{"name", "host-" + std::to_string(width) + "-" + theme},
                       {"url", server.url() + "?theme=" + theme},
                       {"width", width},
                       {"height", 760}});
    }
  }
  shots.push_back(
      {{"name", "host-859-light-dialog"}, {"url", server.url() + "?dialog=1"}, {"width", 859}, {"height", 760}});
  nlohmann::json spec = {{"dir", out.string()}, {"shots", shots}};

  test::PageRun run = test::run_in_page(home, "return { probeShots: " + spec.dump() + " };", std::chrono::seconds(150));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& records = run.result["probeShots"];
  ASSERT_TRUE(records.is_array()) << run.result.dump();
  ASSERT_EQ(records.size(), shots.size()) << run.result.dump();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const nlohmann::json& record = records[i];
    const nlohmann::json& page = record["page"];
    SCOPED_TRACE(record.dump());
    EXPECT_TRUE(fs::file_size(record["file"].get<std::string>()) > 1000);
    EXPECT_EQ(page["innerWidth"], shots[i]["width"]);
    EXPECT_EQ(page["tier"], "specular");
    EXPECT_EQ(page["dark"], shots[i]["name"].get<std::string>().ends_with("dark"));
    EXPECT_EQ(page["filters"], 8);
    EXPECT_EQ(page["controlBackdrop"], "blur(12px) saturate(1.45)");
    EXPECT_EQ(page["dialogOpen"], shots[i]["name"].get<std::string>().ends_with("dialog"));
  }
}

TEST(HostVisual, BootedShellRendersAtThreeWidths) {
  test::HostHome home;
  const fs::path out = test::source_root() / "test-output" / "visual";
  nlohmann::json shots = nlohmann::json::array();
  for (int width : {479, 859, 1499}) {
    shots.push_back({{"name", "host-shell-" + std::to_string(width) + "-light"},
                     {"url", "velto-app://localhost/index.html"},
                     {"width", width},
                     {"height", 760}});
  }
  nlohmann::json spec = {{"dir", out.string()}, {"shots", shots}};
  test::PageRun run = test::run_in_page(home, "return { probeShots: " + spec.dump() + " };", std::chrono::seconds(90));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& records = run.result["probeShots"];
  ASSERT_TRUE(records.is_array()) << run.result.dump();
  ASSERT_EQ(records.size(), shots.size()) << run.result.dump();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const nlohmann::json& page = records[i]["page"];
    SCOPED_TRACE(records[i].dump());
    EXPECT_TRUE(fs::file_size(records[i]["file"].get<std::string>()) > 1000);
    EXPECT_EQ(page["innerWidth"], shots[i]["width"]);
    EXPECT_EQ(page["tier"], "specular");
    EXPECT_EQ(page["filters"], 8);
  }
}

}  // namespace
}  // namespace velto
