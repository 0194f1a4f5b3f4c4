/*
 * Answers get_runtime_info with fixed values and leaves any other command unanswered for the
 * caller.
 */
#include "lib/commands.h"

namespace velto::lib {

// ordered_json keeps insertion order, so the page gets platform, version and capabilities in this
// sequence.
nlohmann::ordered_json runtime_info() {
  nlohmann::ordered_json capabilities;
  capabilities["pdfium"] = false;
  capabilities["sqlite"] = false;
  capabilities["tray"] = true;
  capabilities["updater"] = true;
  nlohmann::ordered_json info;
  info["platform"] = "linux";
  info["version"] = kHostVersion;
  info["capabilities"] = capabilities;
  return info;
}

bool dispatch_command(desktop::App&, desktop::Invocation& invocation) {
  if (invocation.command == "get_runtime_info") {
    invocation.responder.resolve(runtime_info());
    return true;
  }
  return false;
}

}  // namespace velto::lib
