/*
 * Runs the two ends of a room test, a sync server and a browser device, as child processes that
 * log to files. The server's first JSON line becomes `info`, whose url and controlToken both the
 * control calls and RoomPeer use, so it must have arrived before either is used. The test follows
 * the device through JSON lines on its stdout and answers with JSON files in its directory. The
 * script functions only return JavaScript text for a page to run.
 */
#include "support/room_devices.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/embedded_chunks.h"

namespace velto::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kCurl = "/usr/bin/curl";

// Every whole JSON line a child printed, parsed; a line still being written waits.
std::vector<nlohmann::json> json_lines(const fs::path& path) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_text(path));
  std::string line;
  while (std::getline(lines, line)) {
    // getline reaches end of file only on a line without its newline, so that line is left for the
    // next read of the file.
    if (lines.eof()) break;
    // With exceptions off, output that is not JSON is marked as discarded and skipped instead of
    // ending the test.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) out.push_back(std::move(parsed));
  }
  return out;
}

}  // namespace

RoomStandIn::RoomStandIn(const fs::path& tls, const fs::path& logs) {
  child =
      spawn({(source_root() / "node_modules/.bin/tsx").string(), (source_root() / "tools/sync-server/main.ts").string(),
             "--tls", tls.string(), "--web-root", VELTO_TEST_WEB_DIST},
            {}, logs);
  // 2400 rounds of 25 ms allow at least a minute. On time-out nothing is thrown and `info` stays
  // null, which is how a test can tell that the server did not start.
  for (int i = 0; i < 2400 && info.is_null(); i++) {
    std::this_thread::sleep_for(25ms);
    std::vector<nlohmann::json> lines = json_lines(child.stdout_path);
    if (!lines.empty()) info = lines.front();
  }
}

RoomStandIn::~RoomStandIn() {
  kill_child(child, SIGTERM);
  wait_for(child, 5s);
}

std::string RoomStandIn::control(const std::string& method, const std::string& leaf, const nlohmann::json& body) const {
  std::vector<std::string> args = {kCurl,  "-sS", "-X",
                                   method, "-H",  "X-Control-Token: " + info["controlToken"].get<std::string>()};
  // A null body adds neither header nor data, as in the GET of the log below.
  if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
  args.push_back(info["url"].get<std::string>() + "/__control/" + leaf);
  return capture(args);
}

int RoomStandIn::owners_in_room(const std::string& share_id) const {
  const nlohmann::json state =
      nlohmann::json::parse(control("POST", "room/state", {{"shareId", share_id}}), nullptr, false);
  // -1 marks an answer that could not be used, apart from 0 for a room without an owner.
  if (!state.is_object() || !state["participants"].is_array()) return -1;
  int n = 0;
  for (const auto& p : state["participants"]) n += p.value("role", "") == "owner" ? 1 : 0;
  return n;
}

int RoomStandIn::pushes_with(const std::string& text) const {
  const nlohmann::json log = nlohmann::json::parse(control("GET", "log"), nullptr, false);
  if (!log.is_array()) return -1;
  int n = 0;
  // A request counts once however often it holds the text: two pushes with it, one of them
  // carrying it twice, give 2.
  for (const auto& r : log)
    if (r.value("method", "") == "POST" && r.value("path", "") == "/api/sync/ops" &&
        r.value("text", "").find(text) != std::string::npos)
      n++;
  return n;
}

std::string room_sign_in_script(const std::string& server, const std::string& token, const std::string& account,
                                const std::string& then) {
  // dump() gives quoted, escaped strings that are also JavaScript literals, so a quote inside a
  // token cannot break the script. `then` is pasted in raw, after the settings patch and before
  // the flush, and may use the constants declared here.
  return app_store_prelude() + "const SERVER = " + nlohmann::json(server).dump() +
         ", TOKEN = " + nlohmann::json(token).dump() + ", ACCOUNT = " + nlohmann::json(account).dump() + R"JS(;
    store().applySettingsPatch({
      workspaceSettings: { ...store().workspaceSettings, serverUrl: SERVER, authToken: TOKEN, accountId: ACCOUNT, syncEnabled: true },
    });
  )JS" + then +
         R"JS(
    await flushPersistence();
    return { serverUrl: store().workspaceSettings.serverUrl };
  )JS";
}

std::string room_page_helpers() {
  // placeOf measures the element again on each try and accepts a hit on a descendant, such as an
  // icon inside a button. steadyInk needs eight readings in a row equal to the one before, at
  // least 100 ms apart, and a change starts the count again: 50, 70, then 70 eight more times
  // returns 70. After 600 tries it returns the last count even if that never held.
  return R"JS(
    const placeOf = async (find, what) => {
      const el = await steady(await until(find, what), what);
      await settled();
      await until(() => {
        const r = el.getBoundingClientRect();
        const over = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return over && (over === el || el.contains(over));
      }, what + " uncovered");
      return centreOf(el);
    };
    const inkOf = () => inkPixels(document.querySelector(".study-workspace") ?? document.body, "#202124");
    const steadyInk = async () => {
      let last = -1;
      for (let same = 0, tries = 0; same < 8 && tries < 600; tries++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        await frame();
        const now = inkOf();
        same = now === last ? same + 1 : 0;
        last = now;
      }
      return last;
    };
)JS";
}

RoomPeer::RoomPeer(const RoomStandIn& stand_in, nlohmann::json setup, const fs::path& dir, const fs::path& logs)
    : dir_(dir) {
  fs::create_directories(dir_);
  // `setup` is the caller's copy by value, so these three keys overwrite only the local one.
  setup["url"] = stand_in.info["url"];
  setup["controlToken"] = stand_in.info["controlToken"];
  setup["dir"] = dir_.string();
  // env finds node on PATH, which spawn would not, and then becomes that process, so child_.pid is
  // node's own and signals reach it.
  child_ = spawn({"/usr/bin/env", "node", (source_root() / "host/tests/tools/room_peer.mjs").string()},
                 {{"VELTO_ROOM_PEER", setup.dump()}}, logs);
}

RoomPeer::~RoomPeer() {
  // The word comes before any signal, so a device that ends on it has 20 seconds to close by
  // itself before SIGKILL.
  say("done");
  if (!wait_for(child_, 20s)) kill_child(child_, SIGKILL);
  wait_for(child_, 5s);
}

testing::AssertionResult RoomPeer::step(const std::string& name, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // The output is read from its start on each round, so a step printed before this call is found
    // at once, and a name printed twice matches its first line. A "failed" line ends the wait only
    // if it stands before the step.
    for (const nlohmann::json& line : json_lines(child_.stdout_path)) {
      if (line.value("step", "") == name) {
        last_ = line;
        return testing::AssertionSuccess();
      }
      if (line.value("step", "") == "failed")
        return testing::AssertionFailure() << "the Chromium device failed before " << name << ": " << line.dump();
    }
    // This is also the loop's 50 ms pause; a device that has exited ends the wait without using up
    // the timeout.
    if (wait_for(child_, 50ms)) break;
  }
  return testing::AssertionFailure() << "the Chromium device never reached " << name << ": "
                                     << read_text(child_.stdout_path) << read_text(child_.stderr_path);
}

void RoomPeer::say(const std::string& name, const nlohmann::json& body) const {
  // The body is written under another name and closed at the end of that statement, then renamed,
  // so the device cannot read a half-written answer. say("go") leaves go.json.
  const fs::path part = dir_ / (name + ".part");
  std::ofstream(part) << body.dump() << "\n";
  fs::rename(part, dir_ / (name + ".json"));
}

}  // namespace velto::test
