// tools/web-fixture, the stand-in for the public web that web panes load
// through as their proxy, started for one test and stopped with it.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/host_runner.h"
#include "support/process.h"

namespace velto::test {

struct WebFixture {
  Child child;
  int port = 0;
  // `media`: a folder whose .webm files the fixture's video page may play.
  explicit WebFixture(const std::filesystem::path& logs, const std::filesystem::path& media = {});
  ~WebFixture();
  WebFixture(const WebFixture&) = delete;
  WebFixture& operator=(const WebFixture&) = delete;
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port); }
  // A host whose panes load through the fixture.
  HostOptions host_options() const;
  // Every request the fixture has answered.
  nlohmann::json log() const;
};

// How many screen pixels show the fixture's colour page once the count has
// come within [low, high]; the last count when it never did.
long colour_on_screen(long low, long high);

}  // namespace velto::test
