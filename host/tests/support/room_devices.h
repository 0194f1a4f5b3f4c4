// Test support for the collaboration room in the real window: the stand-in
// with its TLS address (the host admits only wss:) serving the front end to a
// Chromium device, and that device (host/tests/tools/room_peer.mjs), whose
// steps come as JSON lines on its stdout and which waits for the test's word.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velto::test {

struct RoomStandIn {
  Child child;
  nlohmann::json info;
  RoomStandIn(const std::filesystem::path& tls, const std::filesystem::path& logs);
  ~RoomStandIn();
  RoomStandIn(const RoomStandIn&) = delete;
  RoomStandIn& operator=(const RoomStandIn&) = delete;
  std::string control(const std::string& method, const std::string& leaf, const nlohmann::json& body = nullptr) const;
  // Owners of the share in its room now.
  int owners_in_room(const std::string& share_id) const;
  // Pushes of the sync engine since the log was cleared that carry `text`.
  int pushes_with(const std::string& text) const;
};

// The first launch's page script: the account's sync settings stored as a
// sign-in stores them, then `then` (a script body) and a result with the server.
std::string room_sign_in_script(const std::string& server, const std::string& token, const std::string& account,
                                const std::string& then = "");

// Page helpers on top of the input and settle helpers: `placeOf(find, what)`,
// where a click reaches the element once it holds still and nothing covers it;
// `inkOf()`, the workspace's pixels of the default ink; `steadyInk()`, that
// count once it has held for a while (the live ink has handed a stroke to the
// board's tiles, never counted twice).
std::string room_page_helpers();

class RoomPeer {
 public:
  // `setup` goes to the device as VELTO_ROOM_PEER, with the stand-in's address and `dir` added.
  RoomPeer(const RoomStandIn& stand_in, nlohmann::json setup, const std::filesystem::path& dir,
           const std::filesystem::path& logs);
  ~RoomPeer();
  RoomPeer(const RoomPeer&) = delete;
  RoomPeer& operator=(const RoomPeer&) = delete;
  // The step `name`, or a failure with what the device said and wrote.
  testing::AssertionResult step(const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(120));
  void say(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) const;
  const nlohmann::json& last() const { return last_; }

 private:
  std::filesystem::path dir_;
  Child child_;
  nlohmann::json last_;
};

}  // namespace velto::test
