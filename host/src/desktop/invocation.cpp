/*
 * Turns a command's outcome into a single Reply for its sink; holding the sink is what marks the
 * reply as still due.
 */
#include "desktop/invocation.h"

namespace velto::desktop {

Responder::Responder(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::make_unique<Sink>(std::move(sink))) {}

Responder::~Responder() {
  if (sink_) send(Reply{Reply::Kind::Error, "Command " + command_ + " ended without an answer"});
}

void Responder::send(Reply reply) {
  if (!sink_) return;
  // Emptied before the call, so a second reply finds no sink; a moved-from Responder has none
  // either and stays silent.
  std::unique_ptr<Sink> sink = std::move(sink_);
  (*sink)(std::move(reply));
}

void Responder::resolve(const nlohmann::ordered_json& value) { send(Reply{Reply::Kind::Json, value.dump()}); }

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) {
  send(Reply{Reply::Kind::Bytes, std::string(bytes.begin(), bytes.end())});
}

void Responder::reject(std::string message) { send(Reply{Reply::Kind::Error, std::move(message)}); }

}  // namespace velto::desktop
