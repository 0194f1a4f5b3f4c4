/*
 * Starts the sync server script with the arguments a test adds and waits for its first stdout
 * line, a JSON value kept in `info`. control takes its token from there, so it can be used only
 * after that line has arrived.
 */
#include "support/sync_stand_in.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace velto::test {

using namespace std::chrono_literals;

SyncStandIn::SyncStandIn(const std::filesystem::path& logs, const std::vector<std::string>& args) {
  std::vector<std::string> argv{(source_root() / "node_modules/.bin/tsx").string(),
                                (source_root() / "tools/sync-server/main.ts").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  child = spawn(argv, {}, logs);
  for (int i = 0; i < 2400 && info.is_null(); i++) {
    std::this_thread::sleep_for(25ms);
    std::istringstream lines(read_text(child.stdout_path));
    std::string first;
    // End of file here means the line has no newline yet, so it is read again on the next round.
    if (!std::getline(lines, first) || lines.eof()) continue;
    info = nlohmann::json::parse(first, nullptr, false);
    // A discarded value does not count as null and would end the loop, so it is reset to keep
    // waiting.
    if (info.is_discarded()) info = nullptr;
  }
}

SyncStandIn::~SyncStandIn() {
  kill_child(child, SIGTERM);
  (void)wait_for(child, 5s);
}

int SyncStandIn::port() const {
  const std::string u = url();
  return std::stoi(u.substr(u.rfind(':') + 1));
}

std::string SyncStandIn::control(const std::string& leaf, const nlohmann::json& body,
                                 const std::filesystem::path& scratch) const {
  const std::filesystem::path file = scratch / ("control-" + leaf + ".json");
  // curl reads the body from this file, so its size is not bound by the limit on command-line
  // arguments.
  std::ofstream(file, std::ios::binary) << body.dump();
  return capture({"/usr/bin/curl", "-sS", "-X", "POST", "-H",
                  "X-Control-Token: " + info["controlToken"].get<std::string>(), "-H", "Content-Type: application/json",
                  "--data-binary", "@" + file.string(), url() + "/__control/" + leaf});
}

}  // namespace velto::test
