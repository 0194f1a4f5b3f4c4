/*
 * Decides which requests may become host commands and shapes the responses. check_ipc_request
 * judges the caller, the method and the command name without touching the body, then hands a
 * PendingCall to read_command_call, which reads the body under a size limit and parses it. Either
 * step can end the request with a refusal instead. Nothing is kept between calls except a constant
 * header table.
 */
#include "desktop/ipc_policy.h"

#include "common/bounded_json.h"
#include "common/url.h"
#include "config/app_config.h"

namespace velto::desktop {
namespace {

constexpr std::string_view kPopoutPrefix = "popout-";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

IpcResponse refuse(int status, std::string message) { return IpcResponse{status, kPlainText, std::move(message)}; }

// The body, or nothing once it grows past `limit`: a larger one is never read whole.
std::optional<std::string> read_body(const BodyReader& read, std::size_t limit) {
  std::string body;
  // A request without a reader counts as one with an empty body, which read_command_call turns
  // into an empty object.
  if (!read) return body;
  char buffer[16384];
  for (std::size_t got; (got = read(buffer, sizeof buffer)) > 0;) {
    // body never exceeds limit, so the subtraction cannot wrap. With 100 bytes of room left, a
    // chunk of 100 is taken and one of 101 ends the read.
    if (got > limit - body.size()) return std::nullopt;
    body.append(buffer, got);
  }
  return body;
}

}  // namespace

bool application_window(std::string_view label) {
  // The bare prefix names no window: "popout-a" passes and "popout-" does not.
  return label == "main" || (label.starts_with(kPopoutPrefix) && label.size() > kPopoutPrefix.size());
}

std::optional<std::string_view> path_on_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

std::optional<std::string> command_caller(const CallerView& view) {
  if (!view.window_label || !application_window(*view.window_label)) return std::nullopt;
  if (!path_on_origin(view.page_uri, config::kAssetOrigin)) return std::nullopt;
  return view.window_label;
}

const std::vector<std::pair<std::string, std::string>>& ipc_response_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", std::string(config::kAssetOrigin)},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

std::variant<PendingCall, IpcResponse> check_ipc_request(const IpcRequest& request) {
  std::optional<std::string> label = command_caller(request.caller);
  if (!label) return refuse(403, "Host commands are only available to the application's own pages");
  if (request.method == "OPTIONS") return IpcResponse{204, "text/plain", ""};
  if (request.method != "POST") return refuse(405, "Host commands must be sent with POST");
  std::optional<std::string_view> path = path_on_origin(request.uri, config::kIpcOrigin);
  std::optional<std::string> command;
  if (path && path->starts_with("/")) {
    std::string_view raw = path->substr(1);
    // The query is cut off before decoding, so an encoded question mark stays in the name:
    // "a%3Fb?x" is cut to "a%3Fb" and decodes to "a?b".
    raw = raw.substr(0, raw.find_first_of("?#"));
    command = percent_decode_strict(raw);
  }
  if (!command || command->empty()) return refuse(400, "Missing command name");
  return PendingCall{std::move(*command), std::move(*label), request.body};
}

std::variant<CommandCall, IpcResponse> read_command_call(PendingCall& call) {
  const std::string head = "invalid args for command `" + call.command + "`: ";
  std::optional<std::string> body = read_body(call.body, kMaxArgumentBytes);
  if (!body) {
    // The shift turns bytes into MiB: 16 * 1024 * 1024 >> 20 is 16.
    return refuse(413, head + "the argument record is larger than " + std::to_string(kMaxArgumentBytes >> 20) + " MiB");
  }
  if (body->empty())
    return CommandCall{std::move(call.command), nlohmann::json::object(), std::move(call.window_label)};
  BoundedJson args = parse_bounded_json(*body);
  if (args.fault == BoundedJson::Fault::TooDeep) {
    return refuse(400, head + "the argument record is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // The object test keeps the promise that args is always an object; a valid array or number is
  // refused here.
  if (args.fault != BoundedJson::Fault::None || !args.value.is_object()) {
    return refuse(400, head + "the argument record must be a JSON object");
  }
  // The parse keeps a repeated member's last value; a command must not act on a guess.
  if (!args.repeated.empty()) {
    const RepeatedMember& first = args.repeated.front();
    std::string where =
        first.path.empty() ? head : "invalid args `" + first.path.front() + "` for command `" + call.command + "`: ";
    return refuse(400, where + "duplicate field `" + first.key + "`");
  }
  return CommandCall{std::move(call.command), std::move(args.value), std::move(call.window_label)};
}

IpcResponse reply_response(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Json:
      return IpcResponse{200, "application/json", reply.body};
    case Reply::Kind::Bytes:
      return IpcResponse{200, "application/octet-stream", reply.body};
    case Reply::Kind::Error:
      break;
  }
  return refuse(400, reply.body);
}

}  // namespace velto::desktop
