// The page joins a collaboration room of the stand-in over wss: only where the
// test build accepts the stand-in's throwaway certificate, and only from
// 127.0.0.1: the same page without it, or asking localhost, gets no room.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/host_runner.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kCurl = "/usr/bin/curl";
// Both sides use this token: the control call registers the share under it, and the page puts it
// into the socket's path.
const char* const kShareToken = "room-tls-token";

// Runs the sync server as a child process for as long as the object lives. The constructor blocks
// until the server has printed its first line, a JSON object with its addresses and control token,
// and keeps that in info. If no such line comes, info stays null, so a test has to check it before
// calling control, which reads the token and the url from it.
struct StandIn {
  test::Child child;
  nlohmann::json info;
  StandIn(const fs::path& tls, const fs::path& logs) {
    child = test::spawn({(test::source_root() / "node_modules/.bin/tsx").string(),
                         (test::source_root() / "tools/sync-server/main.ts").string(), "--tls", tls.string()},
                        {}, logs);
    // Up to 2400 rounds of 25 ms, so about 60 s for the server to start.
    for (int i = 0; i < 2400 && info.is_null(); i++) {
      std::this_thread::sleep_for(25ms);
      std::istringstream lines(test::read_text(child.stdout_path));
      std::string first;
      // getline reaches the end of the file when the line has no newline yet. Such a half-written
      // line is left for the next round instead of being parsed.
      if (!std::getline(lines, first) || lines.eof()) continue;
      info = nlohmann::json::parse(first, nullptr, false);
      // A discarded value does not count as null, so without this reset the loop would stop and
      // the caller's null check would pass.
      if (info.is_discarded()) info = nullptr;
    }
  }
  ~StandIn() {
    test::kill_child(child, SIGTERM);
    test::wait_for(child, 5s);
  }
  // Posts one request with the token the server printed. A reply that is not JSON comes back as a
  // discarded value and throws nothing here.
  nlohmann::json control(const std::string& leaf, const nlohmann::json& body) const {
    return nlohmann::json::parse(
        test::capture({kCurl, "-sS", "-X", "POST", "-H", "X-Control-Token: " + info["controlToken"].get<std::string>(),
                       "-H", "Content-Type: application/json", "-d", body.dump(),
                       info["url"].get<std::string>() + "/__control/" + leaf}),
        nullptr, false);
  }
};

// What a room socket to each host name meets first: the room's welcome, or a close.
std::string join_script(int port) {
  // Port and token become JS constants ahead of the fixed text, the token quoted by dump(). Each
  // join settles with welcome, closed or, after 20 s, timeout. A promise keeps its first result,
  // so the close that follows a welcome cannot turn it into closed. The second host is tried once
  // the first is done.
  return "const PORT = " + std::to_string(port) + "; const TOKEN = " + nlohmann::json(kShareToken).dump() + R"JS(;
    const join = (host) => new Promise((resolve) => {
      const ws = new WebSocket(`wss://${host}:${PORT}/api/share/${TOKEN}/ws?nickname=probe&strokeCodec=d1`);
      const timer = setTimeout(() => { ws.close(); resolve({ outcome: "timeout" }); }, 20000);
      ws.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.type !== "welcome") return;
        clearTimeout(timer);
        resolve({ outcome: "welcome", codec: message.strokeCodec, permission: message.permission });
        ws.close(1000);
      };
      ws.onclose = (event) => { clearTimeout(timer); resolve({ outcome: "closed", code: event.code }); };
    });
    return { loopback: await join("127.0.0.1"), named: await join("localhost") };
  )JS";
}

TEST(RoomTls, ThePageJoinsTheStandInsRoomOverWssOnlyWithTheTestCertificate) {
  test::HostHome home;
  // Declared after home and so destroyed before it: the server is stopped while the object that
  // owns its directories still exists.
  StandIn stand_in(home.root / "tls", home.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  ASSERT_TRUE(stand_in.info.contains("tlsCert")) << stand_in.info.dump();
  const nlohmann::json added = stand_in.control("room/shares", {{"token", kShareToken},
                                                                {"shareId", "share-tls"},
                                                                {"workspaceId", "ws-tls"},
                                                                {"ownerUserId", "acct-1"},
                                                                {"permission", "edit"}});
  // The share has to exist before the page asks for it; otherwise a refused socket would say
  // nothing about the certificate.
  ASSERT_EQ(added.value("ok", false), true) << added.dump();
  // The page gets the TLS port, while control keeps to the url the server printed.
  const std::string script = join_script(stand_in.info["tlsPort"].get<int>());

  test::HostOptions trusting;
  trusting.env["VELTO_PROBE_ROOM_CERT"] = stand_in.info["tlsCert"].get<std::string>();
  // Two joins of at most 20 s each take 40 s at worst, which leaves the host time to start within
  // the 90 s.
  test::PageRun trusted = test::run_in_page(home, script, 90s, trusting);
  ASSERT_EQ(trusted.exit_code, 0) << trusted.stderr_text;
  EXPECT_EQ(trusted.result["loopback"]["outcome"], "welcome") << trusted.result.dump();
  EXPECT_EQ(trusted.result["loopback"]["codec"], "d1") << trusted.result.dump();
  // The certificate names localhost too, but only 127.0.0.1 was told to accept it.
  EXPECT_EQ(trusted.result["named"]["outcome"], "closed") << trusted.result.dump();

  test::PageRun plain = test::run_in_page(home, script);
  ASSERT_EQ(plain.exit_code, 0) << plain.stderr_text;
  EXPECT_EQ(plain.result["loopback"]["outcome"], "closed") << plain.result.dump();

  // The room saw exactly the one trusted join.
  const nlohmann::json state = stand_in.control("room/state", {{"shareId", "share-tls"}});
  // Four sockets were tried, two host names in each of two runs. The server's own events show
  // whether one of the three refused ones got into the room after all, which the page could not
  // tell.
  int joins = 0;
  for (const auto& event : state["events"]) joins += event["event"] == "join" ? 1 : 0;
  EXPECT_EQ(joins, 1) << state.dump();
}

}  // namespace
}  // namespace velto
