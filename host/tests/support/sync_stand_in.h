// The stand-in sync server (tools/sync-server) as its own process for as
// long as a test holds it, with its control calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velto::test {

struct SyncStandIn {
  Child child;
  // The first line it prints: {url, controlToken, ...}; null when it never came.
  nlohmann::json info;
  SyncStandIn(const std::filesystem::path& logs, const std::vector<std::string>& args);
  ~SyncStandIn();
  SyncStandIn(const SyncStandIn&) = delete;
  SyncStandIn& operator=(const SyncStandIn&) = delete;
  std::string url() const { return info["url"].get<std::string>(); }
  int port() const;
  // POST /__control/<leaf> with the body (sent from a file, as it may be large); the reply.
  std::string control(const std::string& leaf, const nlohmann::json& body, const std::filesystem::path& scratch) const;
};

}  // namespace velto::test
