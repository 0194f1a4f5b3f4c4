/*
 * Runs the web fixture as a child process, learns its port from the JSON it prints, and fetches
 * its request log over HTTP. proxy(), host_options() and log() need that port. It stays 0 when
 * startup takes too long.
 */
#include "support/web_fixture.h"

#include <csignal>
#include <thread>

#include "support/x_screen.h"

namespace velto::test {

using namespace std::chrono_literals;

WebFixture::WebFixture(const std::filesystem::path& logs, const std::filesystem::path& media) {
  std::vector<std::string> argv{(source_root() / "node_modules/.bin/tsx").string(),
                                (source_root() / "tools/web-fixture/main.ts").string()};
  if (!media.empty()) argv.push_back(media.string());
  child = spawn(argv, {}, logs);
  for (int i = 0; i < 1200 && port == 0; i++) {
    std::this_thread::sleep_for(25ms);
    // Incomplete output parses to a discarded value instead of throwing, so the loop tries again,
    // for about 30 seconds in all.
    nlohmann::json line = nlohmann::json::parse(read_text(child.stdout_path), nullptr, false);
    if (line.is_object()) port = line["port"];
  }
}

WebFixture::~WebFixture() {
  kill_child(child, SIGTERM);
  wait_for(child, 5s);
}

HostOptions WebFixture::host_options() const {
  HostOptions options;
  options.env["VELTO_PROBE_PANE_PROXY"] = proxy();
  return options;
}

nlohmann::json WebFixture::log() const {
  return nlohmann::json::parse(capture({"/usr/bin/curl", "-s", proxy() + "/__control/log"}), nullptr, false);
}

long colour_on_screen(long low, long high) {
  long count = -1;
  for (int i = 0; i < 2400; i++) {
    // An unreadable screen counts as -1, which no range starting at 0 or above accepts, so polling
    // goes on.
    count = count_screen_colour(shared_display(), 30, 144, 255).value_or(-1);
    if (count >= low && count <= high) return count;
    std::this_thread::sleep_for(50ms);
  }
  return count;
}

}  // namespace velto::test
