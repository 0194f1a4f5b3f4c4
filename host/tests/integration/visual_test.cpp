// The glass kit in the host's own web view under Xvfb: the gallery test page
// (web/tests/e2e/pages), served on loopback, rendered at three widths in light and dark; the
// snapshots go to test-output/visual/ for review.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/host_runner.h"
#include "support/test_pages.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

TEST(HostVisual, GlassKitRendersInTheSpecularTier) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  ASSERT_TRUE(fs::exists(test::source_root() / "build" / "web-test" / "gallery.html"));
  const fs::path out = test::source_root() / "test-output" / "visual";

  nlohmann::json shots = nlohmann::json::array();
  for (int width : {479, 859, 1499}) {
    for (std::string theme : {"light", "dark"}) {
      shots.push_back({{"name", "host-" + std::to_string(width) + "-" + theme},
                       {"url", pages.url("gallery.html") + "?theme=" + theme},
                       {"width", width},
                       {"height", 760}});
    }
  }
  shots.push_back({{"name", "host-859-light-dialog"},
                   {"url", pages.url("gallery.html") + "?dialog=1"},
                   {"width", 859},
                   {"height", 760}});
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
