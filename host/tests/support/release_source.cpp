/*
 * Sets up an HTTPS release server for one run: the constructor makes a certificate authority, a
 * server certificate and a signing key with command-line tools, then starts a Node script on them.
 * The temporary directory is what the methods and the server share: routes replaces the table
 * there, requested parses the request log, and sign and pubkey use the key pair. The constructor's
 * order matters, because later steps read files that earlier ones wrote.
 */
#include "support/release_source.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/release_trust.h"
#include "sys/child_process.h"

namespace velto::test {

namespace fs = std::filesystem;

std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // spawn needs a full path in argv[0], so names are resolved here; an unset PATH falls back to
  // the two usual directories.
  auto found = sys::find_on_path(name, path != nullptr ? path : "/usr/bin:/bin");
  if (!found) throw std::runtime_error(name + " is not on PATH");
  return *found;
}

ReleaseSource::ReleaseSource() : dir_(make_temp_dir("velto-release-source")) {
  const std::string d = dir_.string();
  // A throwaway authority and a certificate for localhost signed by it.
  capture({tool("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
           "1", "-subj", "/CN=Velto test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.pem"});
  capture({tool("openssl"), "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
           "/CN=localhost", "-keyout", d + "/server.key", "-out", d + "/server.csr"});
  // TLS clients compare the host they dialled with subjectAltName, so both the name and the
  // loopback address are listed.
  std::ofstream(dir_ / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  capture({tool("openssl"), "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
           "-CAcreateserial", "-days", "1", "-extfile", d + "/san.ext", "-out", d + "/server.pem"});
  // -W makes a key without a password, so that sign can run with nobody to type one.
  capture({tool("minisign"), "-G", "-W", "-f", "-p", d + "/release.pub", "-s", d + "/release.key"});
  routes(nlohmann::json::object());
  child_ = spawn(
      {tool("node"), (source_root() / "tools" / "release-source" / "main.mjs").string(), "--cert", d + "/server.pem",
       "--key", d + "/server.key", "--routes", d + "/routes.json", "--log", d + "/requests.log"},
      {}, dir_);
  // Up to 200 rounds of 50 ms, about ten seconds. The port is parsed only once its line has a
  // newline, so half a line is not taken for a whole one.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string line = read_text(child_.stdout_path);
    if (line.find('\n') != std::string::npos) port_ = nlohmann::json::parse(line.substr(0, line.find('\n')))["port"];
    // Nothing here creates this file, so the call is simply a 50 ms pause.
    if (port_ == 0) wait_for_file(dir_ / "never", std::chrono::milliseconds(50));
  }
  if (port_ == 0) throw std::runtime_error("the release source did not start: " + read_text(child_.stderr_path));
}

ReleaseSource::~ReleaseSource() {
  // The server is stopped before its directory, which holds its log, is removed.
  kill_child(child_, SIGTERM);
  wait_for(child_, std::chrono::seconds(5));
  fs::remove_all(dir_);
}

std::string ReleaseSource::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

void ReleaseSource::routes(const nlohmann::json& routes) const {
  const fs::path temp = dir_ / "routes.json.new";
  std::ofstream(temp) << routes.dump();
  // The rename swaps the table in one step, so a request arriving meanwhile reads the old routes
  // or the new ones, not a partial file.
  fs::rename(temp, dir_ / "routes.json");
}

std::vector<std::string> ReleaseSource::requested() const {
  std::vector<std::string> paths;
  std::istringstream lines(read_text(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) paths.push_back(nlohmann::json::parse(line)["path"]);
  }
  return paths;
}

std::string ReleaseSource::sign(const fs::path& file) const {
  // The signature lands in this run's directory and not beside the signed file: app.bin gives
  // app.bin.minisig here.
  const fs::path sig = dir_ / (file.filename().string() + ".minisig");
  capture({tool("minisign"), "-S", "-s", (dir_ / "release.key").string(), "-m", file.string(), "-x", sig.string()});
  // -w0 keeps the Base64 on one line, so it can go into a manifest as it is.
  return capture({tool("base64"), "-w0", sig.string()});
}

std::string ReleaseSource::pubkey() const { return capture({tool("base64"), "-w0", (dir_ / "release.pub").string()}); }

updater::ReleaseSources ReleaseSource::sources() const {
  return loopback_release_sources(ca_file().string(), pubkey());
}

}  // namespace velto::test
