// One command call from a page: its name, arguments, the calling window and
// the one reply it must get.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::desktop {

struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string body;  // serialised JSON, raw bytes or the error message
};

// Delivers exactly one reply, from any thread. A responder dropped without
// replying answers with an error, so no page promise is left pending.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder(std::string command, Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const nlohmann::ordered_json& value);
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  void reject(std::string message);
  bool replied() const { return sink_ == nullptr; }

 private:
  void send(Reply reply);
  std::string command_;
  std::unique_ptr<Sink> sink_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window_label;
  Responder responder;
};

}  // namespace velto::desktop
