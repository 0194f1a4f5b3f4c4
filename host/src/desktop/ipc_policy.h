// The IPC scheme's rules, apart from GTK: which views may call host
// commands, how a request becomes a command call, and how a reply becomes
// the response.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/invocation.h"

namespace velto::desktop {

// Application views belong to window `main` or to pop-out windows ("popout-<name>").
bool application_window(std::string_view label);

// The rest of a URI on one of our origins (from its '/', '?' or '#'), or
// nothing for any other origin.
std::optional<std::string_view> path_on_origin(std::string_view uri, std::string_view origin);

// The view a request comes from, as the backend knows it.
struct CallerView {
  // The label of the window this view is the application view of; nothing
  // for web panes and any other view.
  std::optional<std::string> window_label;
  std::string page_uri;  // what the view shows now
};

// The calling window's label when the view may call host commands and hear
// host events: an application view showing a page on the asset origin.
// Web panes and remote pages get nothing.
std::optional<std::string> command_caller(const CallerView& view);

struct IpcResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The headers of every IPC response: CORS for the asset origin, no caching.
const std::vector<std::pair<std::string, std::string>>& ipc_response_headers();

// Reads the next bytes of a request body into `buffer`; 0 at its end.
using BodyReader = std::function<std::size_t(char* buffer, std::size_t size)>;

struct IpcRequest {
  CallerView caller;
  std::optional<std::string> method;
  std::string uri;
  BodyReader body;  // read only once the checks before it have passed, on any thread
};

// The largest argument record read: above the largest the page sends (an
// OCR image of up to 8 MiB of Base64 text, with its record around it).
inline constexpr std::size_t kMaxArgumentBytes = 16 * 1024 * 1024;

// A request whose caller, method and command name passed; its body is
// still to be read.
struct PendingCall {
  std::string command;
  std::string window_label;
  BodyReader body;
};

// A request that passed every check.
struct CommandCall {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window_label;
};

// Checks a request in order (the caller, the method, the command name) and
// gives the call whose arguments are to be read, or the response that ends
// it there. On the main thread, where the caller is known.
std::variant<PendingCall, IpcResponse> check_ipc_request(const IpcRequest& request);

// Reads and parses the argument record (at most kMaxArgumentBytes, nested
// at most kMaxJsonDepth deep, no object naming a member twice), on any
// thread; the response refusing it otherwise.
std::variant<CommandCall, IpcResponse> read_command_call(PendingCall& call);

// The response that carries a command's reply.
IpcResponse reply_response(const Reply& reply);

}  // namespace velto::desktop
