// The streamer without a window, for tests and benchmarks: reads one JSON
// command per line on standard input and answers each with one line.
//   {"register": <request>, "window"?: "main"}  -> {"ok": {streamId, localUrl, expiresAt}} | {"error"}
//   {"unregister": "<streamId>"}               -> {"ok": null}
//   {"pageLoad": "<window>"}                   -> {"ok": null}: the window's page loads again
//   {"port": true}                             -> {"ok": <port>}: starts the server
// Ends at the end of its input. The stand-in upstreams are admitted through
// the test policy's environment variables (support/upstream_policy.h).
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "local_streamer/stream_request.h"
#include "local_streamer/streamer_state.h"
#include "support/upstream_policy.h"

namespace {

using velto::local_streamer::LocalStreamerState;

nlohmann::ordered_json answer(LocalStreamerState& state, const nlohmann::json& command) {
  if (command.contains("register")) {
    const nlohmann::json args{{"request", command["register"]}};
    auto request =
        velto::local_streamer::decode_register_request(velto::desktop::CommandArgs("register_direct_stream", args));
    if (!request) return {{"error", request.error()}};
    auto made = state.register_stream(request.value(), command.value("window", "main"));
    if (!made) return {{"error", made.error()}};
    return {{"ok", velto::local_streamer::registration_json(made.value())}};
  }
  if (command.contains("unregister") && command["unregister"].is_string()) {
    state.unregister(command["unregister"].get<std::string>());
    return {{"ok", nullptr}};
  }
  if (command.contains("pageLoad") && command["pageLoad"].is_string()) {
    state.drop_window_streams(command["pageLoad"].get<std::string>());
    return {{"ok", nullptr}};
  }
  if (command.contains("port")) {
    auto port = state.ensure_started();
    if (!port) return {{"error", port.error()}};
    return {{"ok", port.value()}};
  }
  return {{"error", "unknown command"}};
}

}  // namespace

int main() {
  auto state = LocalStreamerState::create();
  if (!state) {
    std::cerr << "streamer_harness: " << state.error() << "\n";
    return 1;
  }
  velto::test::apply_upstream_policy_from_env(*state.value());
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
    nlohmann::ordered_json reply =
        command.is_object() ? answer(*state.value(), command) : nlohmann::ordered_json{{"error", "not a JSON object"}};
    std::cout << reply.dump() << std::endl;
  }
  return 0;
}
