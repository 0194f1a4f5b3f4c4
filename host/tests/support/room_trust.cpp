#include "support/room_trust.h"

#include <cstdlib>

namespace velto::test {

void apply_room_trust_from_env(desktop::AppBuilder& builder) {
  const char* cert = std::getenv("VELTO_PROBE_ROOM_CERT");
  if (cert == nullptr || *cert == '\0') return;
  builder.trust_certificate(cert, "127.0.0.1");
}

}  // namespace velto::test
