// Test support: the release source stand-in (tools/release-source) over TLS
// with a certificate authority and a minisign key made for this run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "updater/update_rules.h"

namespace velto::test {

// The program `name` found on PATH.
std::string tool(const std::string& name);

class ReleaseSource {
 public:
  ReleaseSource();
  ~ReleaseSource();
  ReleaseSource(const ReleaseSource&) = delete;
  ReleaseSource& operator=(const ReleaseSource&) = delete;

  // https://localhost:<port><path>
  std::string url(const std::string& path) const;
  // Replaces the routes (read again by the stand-in on every request).
  void routes(const nlohmann::json& routes) const;
  // The requests' paths so far, in order.
  std::vector<std::string> requested() const;

  // Signs `file` with this run's key (minisign, prehashed); the signature
  // file's text in Base64, as a manifest carries it.
  std::string sign(const std::filesystem::path& file) const;
  // The public key as the configuration carries it (Base64 of the key file).
  std::string pubkey() const;
  // The official sources plus localhost, trusting this run's authority.
  updater::ReleaseSources sources() const;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

 private:
  std::filesystem::path dir_;
  Child child_;
  int port_ = 0;
};

}  // namespace velto::test
