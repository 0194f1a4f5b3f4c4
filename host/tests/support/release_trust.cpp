#include "support/release_trust.h"

#include <cstdlib>
#include <memory>

#include "updater/update_install.h"

namespace velto::test {

updater::ReleaseSources loopback_release_sources(const std::string& ca_file, const std::string& pubkey) {
  updater::ReleaseSources sources = updater::official_sources();
  sources.hosts.push_back("localhost");
  sources.ca_file = ca_file;
  sources.pubkey = pubkey;
  return sources;
}

void apply_release_sources_from_env(desktop::AppBuilder& builder) {
  const char* ca = std::getenv("VELTO_PROBE_RELEASE_CA");
  const char* key = std::getenv("VELTO_PROBE_RELEASE_PUBKEY");
  // Both or nothing: a test authority without the test key would install nothing anyway.
  if (ca == nullptr || key == nullptr || *ca == '\0' || *key == '\0') return;
  builder.manage(std::make_shared<updater::UpdaterState>(loopback_release_sources(ca, key)));
}

}  // namespace velto::test
